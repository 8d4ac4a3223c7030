#!/usr/bin/env bash
# Searches and memory at the scale of millions of files, side by side with an
# earlier build, on libraries made by gen_scale_library.py:
#
#   bash bench/scale_search.sh BUILD_OR_PREFIX BASE_BUILD_OR_PREFIX [LIBRARY...]
#     (default libraries: /work/scale/lib1m /work/scale/lib5m, as made by
#      python3 bench/gen_scale_library.py --out DIR --files N)
#   QL_SCALE_ROUNDS=N          rounds per library, the two builds' order turning (default 2)
#   QL_SCALE_REQUESTS=N        timed requests per query and round (default 200, after 5 untimed)
#   QL_SCALE_LOAD_SECONDS=S    length of each run with 8 connections (default 10)
#   QL_BENCH_SERVER_CPUS=LIST  cores of the services (default 11,12)
#   QL_BENCH_CLIENT_CPUS=LIST  cores of the clients (default 13,14)
#   QL_BENCH_START_TIMEOUT_S   how long a start-up may take (default here 900)
#
# For each library and build, one service at a time is started through a link
# of its own name; its resident size once it serves is read, then each query of
# the table below is sent one request after another on one keep-alive
# connection (p50 and p99 of the time to the whole answer), then all of them in
# turn over 8 connections (wrk: requests/s), and `20` alone over 8 connections.
# Both builds must give the same answer body to every query; a difference is
# printed and fails the run. Prints per library the latency table and the
# requests/s, and the bytes a record at the margin: the difference of the
# resident sizes of the two largest libraries over the difference of their
# admitted records.
set -euo pipefail
# shellcheck source=side_by_side_lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/side_by_side_lib.sh"
bench_need wrk curl python3 taskset sha256sum

usage="usage: scale_search.sh BUILD_OR_PREFIX BASE_BUILD_OR_PREFIX [LIBRARY...]"
binaries=("$(bench_binary "${1:?$usage}")" "$(bench_binary "${2:?$usage}")")
builds=(after before)
shift 2
libraries=("$@")
((${#libraries[@]} > 0)) || libraries=(/work/scale/lib1m /work/scale/lib5m)
rounds=${QL_SCALE_ROUNDS:-2}
requests=${QL_SCALE_REQUESTS:-200}
load_seconds=${QL_SCALE_LOAD_SECONDS:-10}
export QL_BENCH_START_TIMEOUT_S=${QL_BENCH_START_TIMEOUT_S:-900}

# name|query string: the rows of the table
queries=(
  "a|q=a"
  "20|q=20"
  "img|q=img"
  "rare word (1 hit)|q=kingfisher"
  "旅行|q=%E6%97%85%E8%A1%8C"
  "no hit|q=zzqxv"
  "formats + date range|fmt=png&fmt=gif&fmt=webp&date_start=2016-01-01&date_end=2019-12-31"
  "empty query, page 1|"
  "empty query, page 1000|page=1000"
)
search_path() { [[ -n "$1" ]] && echo "/api/search?$1" || echo "/api/search"; }
all_paths=""
for entry in "${queries[@]}"; do all_paths+=" $(search_path "${entry#*|}")"; done

results=$bench_work/results.tsv  # library build round kind name value...
: >"$results"

measure() {  # LIBRARY BUILD_INDEX ROUND
  local lib=$1 b=$2 r=$3 name=${builds[$2]} log rss admitted entry path line
  start_service "${binaries[$b]}" "$lib" "$name"
  log=$bench_work/$name.log
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$started_pid/status")
  admitted=$(sed -n 's/^已加入搜索的图片数量: \([0-9]*\) .*/\1/p' "$log" | tail -n 1)
  printf '%s\t%s\t%s\tmemory\t-\t%s\t%s\n' "$lib" "$name" "$r" "$rss" "$admitted" >>"$results"
  for entry in "${queries[@]}"; do
    path=$(search_path "${entry#*|}")
    curl -s "http://127.0.0.1:$started_port$path" | sha256sum | cut -c1-16 >"$bench_work/body-$name-${entry%%|*}"
    line=$(taskset -c "$client_cpus" python3 "$bench_here/keepalive_requests.py" --port "$started_port" \
      --path "$path" --count "$requests" --warmup 5 --latency)
    printf '%s\t%s\t%s\tlatency\t%s\t%s\n' "$lib" "$name" "$r" "${entry%%|*}" "$line" >>"$results"
  done
  line=$(QL_WRK_PATHS="$all_paths" wrk_mix "$started_port")
  printf '%s\t%s\t%s\tload\tall queries in turn\t%s\n' "$lib" "$name" "$r" "$line" >>"$results"
  line=$(QL_WRK_PATHS="$(search_path q=20)" wrk_mix "$started_port")
  printf '%s\t%s\t%s\tload\t20\t%s\n' "$lib" "$name" "$r" "$line" >>"$results"
  stop_pid "$started_pid"
}

wrk_mix() {  # PORT -> requests/s over 8 connections, the paths of QL_WRK_PATHS in turn
  taskset -c "$client_cpus" wrk -t1 -c8 -d"${load_seconds}s" --timeout 30s -s "$bench_here/wrk_paths.lua" \
    "http://127.0.0.1:$1/" | awk '/^wrk_report/ {print $2; found = 1} END {if (!found) print "failed"}'
}

echo "== machine: $(nproc) processors; services on cores $server_cpus, clients on $client_cpus;" \
  "$rounds rounds of $requests requests per query"
bench_noise "before the rounds"
failed=0
for lib in "${libraries[@]}"; do
  for r in $(seq 1 "$rounds"); do
    order=(0 1)
    ((r % 2 == 1)) || order=(1 0)
    for b in "${order[@]}"; do measure "$lib" "$b" "$r"; done
    for entry in "${queries[@]}"; do
      name=${entry%%|*}
      if ! cmp -s "$bench_work/body-after-$name" "$bench_work/body-before-$name"; then
        echo "!! $lib: the two builds answer '$name' differently" >&2
        failed=1
      fi
    done
    echo "   $lib round $r done: $(cores_busy "$server_cpus,$client_cpus")"
  done
done
bench_noise "after the rounds"

python3 - "$results" <<'PY'
import statistics, sys
from collections import OrderedDict

latency, load, memory = OrderedDict(), OrderedDict(), OrderedDict()
for line in open(sys.argv[1]):
    lib, build, rnd, kind, name, *values = line.rstrip("\n").split("\t")
    if kind == "latency":
        fields = dict(v.split("=") for v in values[0].split())
        latency.setdefault(lib, OrderedDict()).setdefault(name, {}).setdefault(build, []).append(fields)
    elif kind == "load":
        load.setdefault(lib, OrderedDict()).setdefault(name, {}).setdefault(build, []).append(values[0])
    else:
        memory.setdefault(lib, {}).setdefault(build, []).append((int(values[0]), int(values[1])))

def med(runs, key):
    return statistics.median(float(r[key]) for r in runs)

for lib, rows in latency.items():
    print(f"\n== {lib}: ms to the whole answer, sequential keep-alive requests, median over rounds of p50 / p99")
    print(f"{'query':<24}{'before p50':>11}{'p99':>8}{'after p50':>11}{'p99':>8}{'hits':>10}")
    for name, builds in rows.items():
        b, a = builds.get("before", []), builds.get("after", [])
        hits = a[0]["total"] if a else b[0]["total"]
        cells = [f"{med(x, 'p50_ms'):>11.2f}{med(x, 'p99_ms'):>8.2f}" if x else f"{'-':>11}{'-':>8}" for x in (b, a)]
        print(f"{name:<24}{cells[0]}{cells[1]}{hits:>10}")
    print(f"requests/s over 8 connections (wrk -t1 -c8), median over rounds:")
    for name, builds in load[lib].items():
        values = {k: [float(v) for v in builds[k] if v != "failed"] for k in ("before", "after") if k in builds}
        cells = "  ".join(f"{k} {statistics.median(v):.1f}" if v else f"{k} failed" for k, v in values.items())
        print(f"  {name:<22}{cells}")
print("\n== resident size once serving (MB) and admitted records")
for lib, builds in memory.items():
    print(f"  {lib}: " + "  ".join(f"{k} {statistics.median(r for r, _ in v) / 1024:.1f} MB ({v[0][1]} records)"
                                 for k, v in builds.items()))
libs = list(memory)
if len(libs) >= 2:
    small, large = libs[-2], libs[-1]
    print(f"== bytes a record at the margin, ({large} - {small}) resident / admitted records:")
    for build in ("before", "after"):
        if build in memory[small] and build in memory[large]:
            rs = statistics.median(r for r, _ in memory[small][build]) * 1024
            rl = statistics.median(r for r, _ in memory[large][build]) * 1024
            ns, nl = memory[small][build][0][1], memory[large][build][0][1]
            print(f"  {build}: {(rl - rs) / (nl - ns):.1f} bytes")
PY
exit "$failed"
