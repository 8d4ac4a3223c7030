#!/usr/bin/env bash
# Filtered listings (format, size and date filters, no query) against a substring
# query over the same library, through HTTP: median latency of /api/search with
# one connection, 100,000 records.
#
#   bash bench/filter_latency.sh BUILD_DIR [BASE_BUILD_DIR]
#     BUILD_DIR/bin/quartzLens (Release); with BASE_BUILD_DIR, the same requests
#     against that build too, alternating round by round, for a before/after.
#   QL_FILTER_FILES=100000   library size (generated under /tmp once, then reused)
#   QL_FILTER_DURATION=5     seconds of wrk per request and round
#   QL_FILTER_ROUNDS=3       rounds; the machine is shared, so medians over rounds count
#
# Every process started here is stopped by its pid; scratch files go to a fresh
# temporary directory, removed at the end.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILDS=("$(cd "${1:?usage: filter_latency.sh BUILD_DIR [BASE_BUILD_DIR]}" && pwd)")
[[ -n "${2:-}" ]] && BUILDS+=("$(cd "$2" && pwd)")
FILES="${QL_FILTER_FILES:-100000}"
DURATION="${QL_FILTER_DURATION:-5}"
ROUNDS="${QL_FILTER_ROUNDS:-3}"
LIB="/tmp/ql_bench_lib_${FILES}_1.0"
START_TIMEOUT_S=900

for b in "${BUILDS[@]}"; do
  [[ -x "$b/bin/quartzLens" ]] || { echo "no binary at $b/bin/quartzLens" >&2; exit 1; }
done
for tool in wrk curl python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

WORK="$(mktemp -d /tmp/ql-filter-XXXXXX)"
SERVER_PID=""
cleanup() {
  if [[ -n "$SERVER_PID" ]]; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

if [[ ! -f "$LIB.done" ]]; then
  rm -rf "$LIB"
  python3 "$ROOT/bench/gen_library.py" --out "$LIB" --files "$FILES" --image-ratio 1.0 --seed 1 >&2
  touch "$LIB.done"
fi

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

start_server() {  # BUILD -> sets SERVER_PORT and SERVER_PID
  local log="$WORK/server.log" waited=0
  SERVER_PORT="$(free_port)"
  mkdir -p "$WORK/cwd"
  (cd "$WORK/cwd" && exec "$1/bin/quartzLens" "SCAN_DIRS=$LIB" "PORT=$SERVER_PORT") >"$log" 2>&1 &
  SERVER_PID=$!
  until grep -q "启动 Web 服务器" "$log" && curl -s -o /dev/null "http://127.0.0.1:$SERVER_PORT/api/config"; do
    if ((waited >= START_TIMEOUT_S * 2)) || ! kill -0 "$SERVER_PID" 2>/dev/null; then
      echo "server did not start:" >&2
      cat "$log" >&2
      exit 1
    fi
    sleep 0.5
    waited=$((waited + 1))
  done
}

stop_server() {
  kill "$SERVER_PID" 2>/dev/null || true
  wait "$SERVER_PID" 2>/dev/null || true
  SERVER_PID=""
}

wrk_median_ms() {
  wrk -t1 -c1 -d"${DURATION}s" --latency "$1" >"$WORK/wrk.out"
  awk '/Latency Distribution/ {on = 1; next}
       on && $1 == "50%" {
         v = $2; unit = v; sub(/^[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
         f = unit == "us" ? 0.001 : unit == "ms" ? 1 : unit == "s" ? 1000 : -1
         printf "%.3f\n", v * f; exit}' "$WORK/wrk.out"
}

total_of() { curl -s "$1" | python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["total"])'; }

# Generated files are 0 to 64 bytes, modified over the ten years before late 2023.
SIZE="size_min=0.01&size_max=0.05&size_unit=kb"
DATE="date_start=2016-01-01&date_end=2021-12-31"
FMT="fmt=jpg&fmt=png"
REQUESTS=(
  "substring|q=scan1"
  "format|$FMT"
  "size|$SIZE"
  "date|$DATE"
  "format+size+date|$FMT&$SIZE&$DATE"
)

echo "== library: $LIB ($FILES files); machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$WORK/results"
for ((r = 1; r <= ROUNDS; r++)); do
  for b in "${BUILDS[@]}"; do
    start_server "$b"
    base="http://127.0.0.1:$SERVER_PORT/api/search"
    for entry in "${REQUESTS[@]}"; do
      name="${entry%%|*}" query="${entry#*|}"
      ((r == 1)) && echo "   $b: $name matches $(total_of "$base?$query")"
      echo "$b $name $(wrk_median_ms "$base?$query")" >>"$WORK/results"
    done
    stop_server
  done
done
echo "== median over $ROUNDS rounds of the p50 latency in ms (wrk, 1 connection, ${DURATION}s each); load now $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$WORK/results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    build, name, ms = line.split()
    rows.setdefault(build, {}).setdefault(name, []).append(float(ms))
for build, named in rows.items():
    print(build)
    sub = statistics.median(named["substring"])
    for name, values in named.items():
        m = statistics.median(values)
        print(f"  {name:<18} {m:8.3f} ms   x{m / sub:.2f} of the substring query   (rounds: {' '.join(f'{v:.3f}' for v in values)})")
PY
