#!/usr/bin/env bash
# Initial-scan speed against find(1), and resident memory per indexed record.
#   bench/scan_bench.sh BUILD_DIR [BASE_BUILD_DIR]
#   QL_SCAN_FILES=1000000   files in the library (generated under /tmp once, then reused)
#   QL_SCAN_ROUNDS=5        timing rounds
# BUILD_DIR (and BASE_BUILD_DIR, for a before/after) must be configured with
# -DQL_BENCH=ON -DCMAKE_BUILD_TYPE=Release. Every file is an image, so that the
# record count equals the file count.
#
# Speed, warm cache: each round runs `find -printf '%s %T@ %p\n'` and the scan of
# each build one after the other, so that the load of a shared machine falls on
# all of them alike; printed are the medians of the wall time, of the CPU time
# (user + system) and of each round's ratio to find.
# Memory: (RSS after the scan and a first snapshot - the same figure for an empty
# directory) / records.
set -euo pipefail

builds=("$(cd "${1:?usage: scan_bench.sh BUILD_DIR [BASE_BUILD_DIR]}" && pwd)")
[[ -n "${2:-}" ]] && builds+=("$(cd "$2" && pwd)")
files=${QL_SCAN_FILES:-1000000}
rounds=${QL_SCAN_ROUNDS:-5}
here=$(cd "$(dirname "$0")" && pwd)

for b in "${builds[@]}"; do
  [[ -f "$b/build.ninja" ]] && ninja -C "$b" scan_main >/dev/null
  [[ -x "$b/bin/scan_main" ]] || { echo "no scan_main in $b" >&2; exit 1; }
done

lib=/tmp/ql_bench_lib_${files}_1.0
if [[ ! -f $lib.done ]]; then
  rm -rf "$lib"
  python3 "$here/gen_library.py" --out "$lib" --files "$files" --image-ratio 1.0 --seed 1 >&2
  touch "$lib.done"
fi
work=$(mktemp -d /tmp/ql-scan-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/empty"

timed() {  # NAME COMMAND... -> appends "NAME wall cpu" to the results
  local name=$1
  shift
  /usr/bin/time -o "$work/time" -f "%e %U %S" "$@" >/dev/null
  awk -v n="$name" '{printf "%s %s %.2f\n", n, $1, $2 + $3}' "$work/time" >>"$work/results"
}

echo "== initial scan of $files files vs find, warm cache; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
find "$lib" -printf '%s %T@ %p\n' >/dev/null  # warm the caches
for b in "${builds[@]}"; do "$b/bin/scan_main" --quiet "$lib" >/dev/null; done
: >"$work/results"
for ((r = 1; r <= rounds; r++)); do
  timed find find "$lib" -printf '%s %T@ %p\n'
  for b in "${builds[@]}"; do timed "$b" "$b/bin/scan_main" --quiet "$lib"; done
done
python3 - "$work/results" "$rounds" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, wall, cpu = line.split()
    rows.setdefault(name, []).append((float(wall), float(cpu)))
finds = rows["find"]
for name, runs in rows.items():
    ratios = [w / f[0] for (w, _), f in zip(runs, finds)]
    print(f"{name}\n  wall {statistics.median(r[0] for r in runs):6.2f} s   cpu {statistics.median(r[1] for r in runs):6.2f} s"
          f"   wall / find's in the same round: median x{statistics.median(ratios):.2f}"
          f"   (walls: {' '.join(f'{r[0]:.2f}' for r in runs)})")
PY
echo "== load now $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== resident memory per record at $files files"
for b in "${builds[@]}"; do
  base=$("$b/bin/scan_main" "$work/empty" | sed -n 's/.*rss_after=\([0-9]*\).*/\1/p')
  line=$("$b/bin/scan_main" "$lib" | tail -1)
  records=$(sed -n 's/records=\([0-9]*\).*/\1/p' <<<"$line")
  after=$(sed -n 's/.*rss_after=\([0-9]*\).*/\1/p' <<<"$line")
  echo "$b: empty library RSS $base B; after the scan $after B; $records records;" \
    "$(((after - base) / records)) B per record"
done
