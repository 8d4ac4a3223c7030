#!/usr/bin/env bash
# Latency of /api/search over 1,000,000 records against the same work done in
# process: same library, same configuration, same query, same page.
#
#   bash bench/search_latency.sh [BUILD_DIR]     (default: build)
#     needs BUILD_DIR/bin/quartzLens and BUILD_DIR/bin/search_inprocess_main
#     (configure with -DQL_BENCH=ON -DCMAKE_BUILD_TYPE=Release)
#   QL_LATENCY_LIB=DIR       library to use (default /tmp/ql_bench_lib_1000000_1.0);
#                            generated there when missing or incomplete
#   QL_LATENCY_QUERY=WORD    default scan1 (about 1% of the generated names)
#   QL_LATENCY_REPEATS=N     in-process runs per query: at least N (default 50) and
#                            for at least as long as the wrk run
#   QL_LATENCY_DURATION=10   seconds of wrk per query, one connection
#   QL_LATENCY_ROUNDS=3      in-process then HTTP, this many times: the machine is
#                            shared and its load drifts, so one pair can mislead
#
# Prints, per round and query, the in-process medians (search; search + answer
# data; + serialised envelope), the HTTP medians (wrk with one connection, and a
# curl loop as a cross-check) and the ratios HTTP / in-process, then the median
# of each ratio over the rounds. Every process
# started here is stopped by its pid; scratch files go to a fresh temporary
# directory, removed at the end.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
BINARY="$BUILD/bin/quartzLens"
INPROCESS="$BUILD/bin/search_inprocess_main"
FILES=1000000
LIB="${QL_LATENCY_LIB:-/tmp/ql_bench_lib_1000000_1.0}"
SHARED_LIB=/tmp/ql-bench-data/lib1m  # left by bench/web_bench.sh with QL_BENCH_DATA
QUERY="${QL_LATENCY_QUERY:-scan1}"
REPEATS="${QL_LATENCY_REPEATS:-50}"
DURATION="${QL_LATENCY_DURATION:-10}"
ROUNDS="${QL_LATENCY_ROUNDS:-3}"
CURL_REQUESTS=50       # the cross-check's sample size
START_TIMEOUT_S=900    # the 1,000,000-file scan must finish before serving

for exe in "$BINARY" "$INPROCESS"; do
  [[ -x "$exe" ]] || { echo "no binary at $exe (build quartzLens and search_inprocess_main)" >&2; exit 1; }
done
for tool in wrk curl python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

WORK="$(mktemp -d /tmp/ql-latency-XXXXXX)"
SERVER_PID=""
cleanup() {
  if [[ -n "$SERVER_PID" ]]; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

file_count() { find "$1" -type f 2>/dev/null | wc -l; }

# A complete library of $FILES files: the given one, the one web_bench.sh keeps, or a new one.
pick_library() {
  local candidate
  for candidate in "$LIB" "$SHARED_LIB"; do
    if [[ -d "$candidate" ]] && [[ "$(file_count "$candidate")" -eq "$FILES" ]]; then
      echo "$candidate"
      return
    fi
  done
  rm -rf "$LIB"
  python3 "$ROOT/bench/gen_library.py" --out "$LIB" --files "$FILES" --image-ratio 1.0 >&2
  echo "$LIB"
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

start_server() {  # LIBRARY -> sets SERVER_PORT and SERVER_PID
  local log="$WORK/server.log" waited=0
  SERVER_PORT="$(free_port)"
  mkdir -p "$WORK/cwd"
  (cd "$WORK/cwd" && exec "$BINARY" "SCAN_DIRS=$1" "PORT=$SERVER_PORT") >"$log" 2>&1 &
  SERVER_PID=$!
  until grep -q "启动 Web 服务器" "$log"; do
    if ((waited >= START_TIMEOUT_S * 2)) || ! kill -0 "$SERVER_PID" 2>/dev/null; then
      echo "server did not start:" >&2
      cat "$log" >&2
      exit 1
    fi
    sleep 0.5
    waited=$((waited + 1))
  done
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "http://127.0.0.1:$SERVER_PORT/api/config" && return 0
    sleep 0.1
  done
  echo "server printed its start line but does not answer" >&2
  exit 1
}

# The median of wrk's latency distribution, in ms.
wrk_median_ms() {
  wrk -t1 -c1 -d"${DURATION}s" --latency "$1" >"$WORK/wrk.out"
  awk '/Latency Distribution/ {on = 1; next}
       on && $1 == "50%" {
         v = $2; unit = v; sub(/^[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
         f = unit == "us" ? 0.001 : unit == "ms" ? 1 : unit == "s" ? 1000 : unit == "m" ? 60000 : -1
         printf "%.3f\n", v * f; exit}' "$WORK/wrk.out"
}

# The median total time of CURL_REQUESTS sequential curl requests (a new connection each), in ms.
curl_median_ms() {
  local i
  for ((i = 0; i < CURL_REQUESTS; i++)); do
    curl -s -o /dev/null -w '%{time_total}\n' "$1"
  done | sort -g | awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                                         printf "%.3f\n", m * 1000}'
}

field() {  # LINE NAME -> the value of NAME=value in LINE
  sed -n "s/.* $2=\([^ ]*\).*/\1/p" <<<" $1"
}

row() {  # NAME IN-PROCESS-LINE WRK-MS CURL-MS -> one table row; the ratios go to $WORK/ratios
  local search data body
  search="$(field "$2" search_ms)"
  data="$(field "$2" data_ms)"
  body="$(field "$2" body_ms)"
  awk -v n="$1" -v s="$search" -v d="$data" -v b="$body" -v w="$3" -v c="$4" 'BEGIN {
    printf "%-14s %9.2f %9.2f %9.2f %10.2f %10.2f %9.2f %9.2f\n", n, s, d, b, w, c, w / d, w / s }'
  awk -v n="$1" -v d="$data" -v s="$search" -v w="$3" 'BEGIN {sub(/ #.*/, "", n); printf "%s %.4f %.4f\n", n, w / d, w / s}' \
    >>"$WORK/ratios"
}

header() {
  printf "%-14s %9s %9s %9s %10s %10s %9s %9s\n" query search +data +body "http(wrk)" "http(curl)" \
    wrk/data wrk/search
}

round() {  # N -> prints the round's two rows
  "$INPROCESS" "$LIBRARY" "$REPEATS" "$DURATION" "$QUERY" "" >"$WORK/inprocess.out"
  local inproc_q inproc_empty http_q curl_q http_empty curl_empty
  inproc_q="$(grep -F "query=\"$QUERY\"" "$WORK/inprocess.out")"
  inproc_empty="$(grep -F 'query=""' "$WORK/inprocess.out")"
  start_server "$LIBRARY"
  local base="http://127.0.0.1:$SERVER_PORT/api/search"
  local q_url="$base?q=$QUERY"
  if (($1 == 1)); then
    grep -v '^query=' "$WORK/inprocess.out" | sed 's/^/   in-process: /'
    echo "== q=$QUERY matches $(field "$inproc_q" total) in process, $(server_total "$q_url") over HTTP;" \
      "empty query: $(field "$inproc_empty" total) / $(server_total "$base")"
    echo "== answer bytes: q=$QUERY $(curl -s "$q_url" | wc -c) over HTTP, $(field "$inproc_q" body_bytes) in process"
    echo "== median latency in ms, one connection; in process: at least $REPEATS runs and ${DURATION}s" \
      "($(field "$inproc_q" runs) and $(field "$inproc_empty" runs) runs), wrk: ${DURATION}s, curl: $CURL_REQUESTS requests"
    header
  fi
  http_q="$(wrk_median_ms "$q_url")"
  curl_q="$(curl_median_ms "$q_url")"
  http_empty="$(wrk_median_ms "$base")"
  curl_empty="$(curl_median_ms "$base")"
  kill "$SERVER_PID" 2>/dev/null || true
  wait "$SERVER_PID" 2>/dev/null || true
  SERVER_PID=""
  row "q=$QUERY #$1" "$inproc_q" "$http_q" "$curl_q"
  row "(empty) #$1" "$inproc_empty" "$http_empty" "$curl_empty"
}

server_total() { curl -s "$1" | python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["total"])'; }

LIBRARY="$(pick_library)"
echo "== library: $LIBRARY ($FILES files)"
echo "== machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 1; r <= ROUNDS; r++)); do round "$r"; done
echo "== median over $ROUNDS rounds of HTTP(wrk) / in-process (load now $(cut -d' ' -f1-3 /proc/loadavg)):"
python3 - "$WORK/ratios" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, vs_data, vs_search = line.split()
    rows.setdefault(name, []).append((float(vs_data), float(vs_search)))
for name, values in rows.items():
    print(f"{name:<14} vs search+data {statistics.median(v[0] for v in values):.2f}"
          f"   vs search alone {statistics.median(v[1] for v in values):.2f}   (target: at most 1.5)")
PY
