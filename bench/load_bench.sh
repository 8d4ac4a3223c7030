#!/usr/bin/env bash
# Holding up under load, for a build and (optionally) a base build in the same
# run, alternating round by round so that both see the same machine:
#   1. 16 connections of continuous /thumb requests on 12-megapixel photos;
#      meanwhile /api/config and /api/search?q=img over a 100,000-record library
#      are probed, one fresh connection per request. Prints the probes' latency,
#      the thumbnail throughput (alone, then while probed) and the peak resident
#      memory; the same probes without the load run first, for the latency the
#      machine itself allows.
#   2. 2,000 idle connections against a descriptor limit of 1,024, soft and hard,
#      held as opened ("held") or reopened as soon as the server closes one
#      ("reopened", a harsher flood); meanwhile /api/config is probed and a file
#      is created in the library. Prints the probe's latency and failures and how
#      long the new file took to show up in /api/search.
#
#   bash bench/load_bench.sh BUILD_DIR [BASE_BUILD_DIR]
#   QL_BENCH_DIR=DIR       generated data (default /tmp/ql-load-bench), kept for later runs
#   QL_LOAD_ROUNDS=N       rounds per build (default 3); medians are yours to take
#   QL_LOAD_SECONDS=S      length of each load (default 20)
#   QL_LOAD_PARTS="1 2"    which parts to run
# Needs wrk, curl, prlimit, python3, and Debian's python3-pil and python3-numpy
# (bench/gen_photos.py). Every process
# started here is stopped by its pid.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
builds=("$(realpath "${1:?usage: load_bench.sh BUILD_DIR [BASE_BUILD_DIR]}")")
[[ -n "${2:-}" ]] && builds+=("$(realpath "$2")")
data=${QL_BENCH_DIR:-/tmp/ql-load-bench}
rounds=${QL_LOAD_ROUNDS:-3}
seconds=${QL_LOAD_SECONDS:-20}
reference_seconds=8  # the probes alone, before each thumbnail load
parts=${QL_LOAD_PARTS:-"1 2"}
photo_count=16      # one per thumbnail connection
library_files=100000
flood_count=2000
flood_nofile=1024
start_timeout_s=300

for tool in wrk curl prlimit python3 /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh --bench)" >&2; exit 1; }
done
for b in "${builds[@]}"; do
  [[ -x "$b/bin/quartzLens" ]] || { echo "no binary at $b/bin/quartzLens" >&2; exit 1; }
done

mkdir -p "$data"
photos=$data/photos
library=$data/lib100k
flood_library=$data/flood-lib
"$here/gen_photos.py" "$photos" "$photo_count" >/dev/null
[[ -f "$library.done" ]] || {
  python3 "$here/gen_library.py" --out "$library" --files "$library_files" --image-ratio 1.0 >/dev/null
  touch "$library.done"
}
mkdir -p "$flood_library"
work=$(mktemp -d /tmp/ql-load-run-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work" "$flood_library"/created-*
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# start_server BUILD LOG [PREFIX...] -- ARGS... -> sets port and server_pid
start_server() {
  local build=$1 log=$2
  shift 2
  local prefix=()
  while [[ $1 != -- ]]; do prefix+=("$1"); shift; done
  shift
  port=$(free_port)
  mkdir -p "$work/cwd"
  # Through a link of another name: another job's pkill or killall of the
  # program's name on a shared machine must not end the server under test.
  local link=$work/ql-load-server
  ln -sf "$build/bin/quartzLens" "$link"
  (cd "$work/cwd" && exec "${prefix[@]}" "$link" "$@" "PORT=$port") >"$log" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  local waited=0
  until curl -sf -o /dev/null --max-time 2 "http://127.0.0.1:$port/api/config"; do
    sleep 0.5
    waited=$((waited + 1))
    if ((waited > start_timeout_s * 2)) || ! kill -0 "$server_pid" 2>/dev/null; then
      echo "server did not start:" >&2
      cat "$log" >&2
      exit 1
    fi
  done
}

stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
}

lua=$work/thumbs.lua
{
  echo "local names = {"
  for f in "$photos"/photo_*.jpg; do echo "  \"/thumb/1/$(basename "$f")\","; done
  echo "}"
  echo 'local i = 0'
  echo 'request = function() i = i % #names + 1; return wrk.format("GET", names[i]) end'
} >"$lua"

thumbnail_load() {  # BUILD ROUND
  local build=$1 name
  name=$(basename "$(dirname "$build")")/$(basename "$build")
  start_server "$build" "$work/server.log" -- "SCAN_DIRS=$library,$photos"
  local base="http://127.0.0.1:$port"
  for f in "$photos"/photo_*.jpg; do curl -sf -o /dev/null "$base/thumb/1/$(basename "$f")"; done
  # The same probes without the load first: what the machine itself allows.
  python3 "$here/http_probe.py" --port "$port" --path /api/config --seconds "$reference_seconds" \
    >"$work/config0.txt" &
  local ref1=$!
  python3 "$here/http_probe.py" --port "$port" --path "/api/search?q=img" --seconds "$reference_seconds" \
    >"$work/search0.txt" &
  local ref2=$!
  wait "$ref1" "$ref2"
  # Throughput alone: with the probes running, the build that answers them does more work.
  wrk -t2 -c16 -d"${seconds}s" --timeout 10s -s "$lua" "$base" >"$work/wrk-alone.txt"
  wrk -t2 -c16 -d"${seconds}s" --timeout 10s -s "$lua" "$base" >"$work/wrk.txt" &
  local wrk_pid=$!
  sleep 2
  python3 "$here/http_probe.py" --port "$port" --path /api/config --seconds $((seconds - 4)) >"$work/config.txt" &
  local probe1=$!
  python3 "$here/http_probe.py" --port "$port" --path "/api/search?q=img" --seconds $((seconds - 4)) \
    >"$work/search.txt" &
  local probe2=$!
  wait "$probe1" "$probe2" "$wrk_pid"
  local alone probed hwm
  alone=$(awk '/^Requests\/sec/ {print $2}' "$work/wrk-alone.txt")
  probed=$(awk '/^Requests\/sec/ {print $2}' "$work/wrk.txt")
  hwm=$(awk '/VmHWM/ {printf "%.0f MB", $2 / 1024}' "/proc/$server_pid/status")
  printf '%-22s round %s: thumbs %s req/s alone, %s req/s while probed; peak RSS %s\n' "$name" "$2" "$alone" \
    "$probed" "$hwm"
  sed "s/^/    no load: /" "$work/config0.txt" "$work/search0.txt"
  sed "s/^/    loaded:  /" "$work/config.txt" "$work/search.txt"
  stop_server
}

idle_flood() {  # BUILD ROUND MODE
  local build=$1 mode=$3 name
  name=$(basename "$(dirname "$build")")/$(basename "$build")
  start_server "$build" "$work/server.log" prlimit --nofile=$flood_nofile:$flood_nofile -- \
    "SCAN_DIRS=$flood_library"
  local reopen=()
  [[ $mode == reopened ]] && reopen=(--reopen)
  python3 "$here/idle_flood.py" --port "$port" --count $flood_count --seconds $((seconds + 6)) "${reopen[@]}" \
    >"$work/flood.txt" &
  local flood_pid=$!
  sleep 2
  python3 "$here/http_probe.py" --port "$port" --path /api/config --seconds "$seconds" >"$work/probe.txt" &
  local probe_pid=$!
  sleep 2
  local stem="created-during-flood-$2-$RANDOM"
  cp "$photos/photo_000.jpg" "$flood_library/$stem.jpg"
  local created found="not found within ${seconds}s"
  created=$(date +%s.%N)
  for _ in $(seq 1 $((seconds * 2))); do
    if curl -s --max-time 2 "http://127.0.0.1:$port/api/search?q=$stem" | grep -q "\"total\":1"; then
      found="found after $(awk -v a="$created" -v b="$(date +%s.%N)" 'BEGIN {printf "%.1f s", b - a}')"
      break
    fi
    sleep 0.5
  done
  wait "$probe_pid" "$flood_pid"
  printf '%-22s round %s, %s: new file %s\n' "$name" "$2" "$mode" "$found"
  sed "s/^/    /" "$work/probe.txt" "$work/flood.txt"
  stop_server
}

echo "== machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
if [[ " $parts " == *" 1 "* ]]; then
  echo "== 1. 16 connections of /thumb (12 MP photos) for ${seconds}s; probes on a ${library_files}-record library"
  for r in $(seq 1 "$rounds"); do
    for b in "${builds[@]}"; do thumbnail_load "$b" "$r"; done
  done
fi
if [[ " $parts " == *" 2 "* ]]; then
  echo "== 2. $flood_count idle connections against a descriptor limit of $flood_nofile; probe for ${seconds}s"
  for r in $(seq 1 "$rounds"); do
    for mode in held reopened; do
      for b in "${builds[@]}"; do idle_flood "$b" "$r" "$mode"; done
    done
  done
fi
