#!/usr/bin/env bash
# Image and thumbnail endpoint figures, all in one run:
#   1. /thumb, sequential requests, per-image time and the service's CPU time per
#      image, beside vipsthumbnail making the same thumbnails in one batch
#      invocation when it is on PATH (nothing here installs it), and beside an
#      earlier build's service, when one is given;
#   2. wrk on /thumb with 1, 2 and 4 connections (throughput vs. cores);
#   3. peak resident memory (VmHWM) of the service under 16 concurrent /thumb requests;
#   4. wrk on /image of a ~5 MB file, beside nginx serving the same file.
# Usage: bench/media_bench.sh BUILD_DIR [PHOTO_COUNT] [EARLIER_BUILD_DIR]
# Photos are generated once under $QL_BENCH_DIR (default /tmp/ql-media-bench).
set -euo pipefail
build=$(realpath "${1:?usage: media_bench.sh BUILD_DIR [PHOTO_COUNT] [EARLIER_BUILD_DIR]}")
count=${2:-12}
earlier=${3:+$(realpath "$3")}
here=$(cd "$(dirname "$0")" && pwd)
work=${QL_BENCH_DIR:-/tmp/ql-media-bench}
photos=$work/photos
rounds=3
mkdir -p "$work"
"$here/gen_photos.py" "$photos" "$count" >/dev/null
mapfile -t names < <(cd "$photos" && ls photo_*.jpg | head -n "$count")

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
now() { date +%s.%N; }
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

# --- the service -----------------------------------------------------------
rundir=$(mktemp -d "$work/run.XXXXXX")
# Starts BINARY on a free port; sets started_pid and started_base.
start_service() {
  local port
  port=$(free_port)
  (cd "$rundir" && exec "$1" "SCAN_DIRS=$photos" "PORT=$port" >>"$rundir/out.log" 2>&1) &
  started_pid=$!
  pids+=("$started_pid")
  for _ in $(seq 1 100); do curl -sf -o /dev/null "http://127.0.0.1:$port/api/config" && break; sleep 0.2; done
  started_base="http://127.0.0.1:$port"
}
start_service "$build/bin/quartzLens"
ql_pid=$started_pid
base=$started_base
if [[ -n "$earlier" ]]; then
  start_service "$earlier/bin/quartzLens"
  earlier_pid=$started_pid
  earlier_base=$started_base
fi

# The thumbnail of every photo from the service at $1, one after another on one connection.
thumb_all() {
  local args=()
  for n in "${names[@]}"; do args+=(-o /dev/null "$1/thumb/0/$n"); done
  curl -sf "${args[@]}"
}
# User and system CPU time of a process, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
ticks_per_s=$(getconf CLK_TCK)
# Prints "NAME W ms/image (CPU C ms/image)" for one sequential pass over the photos.
timed_pass() {
  local t0 t1 c0 c1
  c0=$(cpu_ticks "$3"); t0=$(now); thumb_all "$2"; t1=$(now); c1=$(cpu_ticks "$3")
  awk -v name="$1" -v a="$t0" -v b="$t1" -v c="$c0" -v d="$c1" -v n="${#names[@]}" -v hz="$ticks_per_s" 'BEGIN {
    printf "%s %.1f ms/image (CPU %.1f ms/image)", name, (b - a) / n * 1000, (d - c) / hz / n * 1000 }'
}
thumb_all "$base"  # warm the page cache
[[ -n "$earlier" ]] && thumb_all "$earlier_base"

echo "== 1. per-image thumbnail time, ${#names[@]} photos of 4000x3000, $rounds rounds"
outdir=$(mktemp -d "$work/vt.XXXXXX")
for r in $(seq 1 "$rounds"); do
  line=$(timed_pass "/thumb" "$base" "$ql_pid")
  [[ -n "$earlier" ]] && line+=", $(timed_pass "earlier build" "$earlier_base" "$earlier_pid")"
  if command -v vipsthumbnail >/dev/null; then
    t1=$(now)
    (cd "$photos" && vipsthumbnail -s 320x320 --no-rotate -o "$outdir/%s.jpg[Q=85,strip]" "${names[@]}")
    t2=$(now)
    line+=$(awk -v b="$t1" -v c="$t2" -v n="${#names[@]}" 'BEGIN { printf ", vipsthumbnail %.1f ms/image", (c - b) / n * 1000 }')
  fi
  echo "round $r: $line"
done
command -v vipsthumbnail >/dev/null || echo "(vipsthumbnail is not on PATH: no comparison)"
[[ -n "$earlier" ]] && { kill "$earlier_pid"; wait "$earlier_pid" 2>/dev/null || true; }

echo "== 2. wrk on /thumb (10 s each)"
lua="$work/thumbs.lua"
{
  echo "local names = {"
  for n in "${names[@]}"; do echo "  \"/thumb/0/$n\","; done
  echo "}"
  echo 'local i = 0'
  echo 'request = function() i = i % #names + 1; return wrk.format("GET", names[i]) end'
} >"$lua"
for c in 1 2 4; do
  printf 'connections %d: ' "$c"
  wrk -t "$c" -c "$c" -d 10s -s "$lua" "$base" | awk '/Requests\/sec/ {printf "%s req/s", $2} /Latency/ {lat = $2} END {printf ", mean latency %s\n", lat}'
done

echo "== 3. peak RSS under 16 concurrent /thumb requests"
for r in 1 2 3; do
  batch=()
  for i in $(seq 0 15); do
    curl -sf -o /dev/null "$base/thumb/0/${names[$((i % ${#names[@]}))]}" &
    batch+=($!)
  done
  wait "${batch[@]}"
done
grep -E 'VmHWM|VmRSS' "/proc/$ql_pid/status" | tr -s ' \t' ' '

echo "== 4. /image of a ~5 MB file: quartzLens vs nginx (wrk -t2 -c8 -d10s)"
big=${names[0]}
ls -l "$photos/$big" | awk '{printf "file %s, %d bytes\n", $9, $5}'
nginx_dir=$(mktemp -d "$work/nginx.XXXXXX")
nport=$(free_port)
mkdir -p "$nginx_dir/logs" "$nginx_dir/html"
cp "$photos/$big" "$nginx_dir/html/$big"
chmod 755 "$work" "$nginx_dir" "$nginx_dir/html"  # nginx workers run unprivileged
cat >"$nginx_dir/nginx.conf" <<CONF
worker_processes 2;
pid $nginx_dir/nginx.pid;
error_log $nginx_dir/logs/error.log;
daemon off;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  types { image/jpeg jpg; }
  server { listen 127.0.0.1:$nport; root $nginx_dir/html; }
}
CONF
nginx -p "$nginx_dir/" -c "$nginx_dir/nginx.conf" -e "$nginx_dir/logs/error.log" &
nginx_pid=$!
pids+=("$nginx_pid")
for _ in $(seq 1 50); do curl -sf -o /dev/null "http://127.0.0.1:$nport/$big" && break; sleep 0.1; done
for target in "quartzLens $base/image/0/$big" "nginx http://127.0.0.1:$nport/$big"; do
  set -- $target
  printf '%-11s ' "$1"
  wrk -t 2 -c 8 -d 10s "$2" | awk '/Requests\/sec/ {printf "%s req/s", $2} /Transfer\/sec/ {printf ", %s/s\n", $2}'
done
kill "$nginx_pid"
wait "$nginx_pid" 2>/dev/null || true
rm -rf "$nginx_dir" "$outdir" "$rundir"
