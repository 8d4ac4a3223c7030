#!/usr/bin/env bash
# Web service throughput and latency on loopback, against nginx serving a static
# file of the same size in the same run.
#
#   bash bench/web_bench.sh [BUILD_DIR]        (default: build)
#   QL_BENCH_LARGE=0 skips the 1,000,000-file latency run.
#   QL_BENCH_DATA=DIR keeps the generated libraries in DIR for later runs.
#
# Prints requests/s of /api/config and of /api/search over a 10,000-file library
# (query matching about 10%), each beside nginx, and the median latency of
# /api/search over 1,000,000 files with one connection. Generated data goes under
# a fresh temporary directory that is removed at the end; every process started
# here is stopped by its pid.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
BINARY="$BUILD/bin/quartzLens"
DURATION="${QL_BENCH_DURATION:-10s}"
CONNECTIONS=64
THREADS=2
QUERY="img"  # one file-name stem in ten: about 10% of the generated records
LARGE="${QL_BENCH_LARGE:-1}"
START_TIMEOUT_S=900  # the 1,000,000-file scan must finish before serving

[[ -x "$BINARY" ]] || { echo "no binary at $BINARY (build quartzLens first)" >&2; exit 1; }
for tool in wrk nginx curl python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

WORK="$(mktemp -d /tmp/ql-web-bench-XXXXXX)"
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
DATA="${QL_BENCH_DATA:-$WORK}"

library() {  # NAME FILES -> prints the library path, generating it when missing
  local dir="$DATA/$1"
  [[ -d "$dir" ]] || python3 "$ROOT/bench/gen_library.py" --out "$dir" --files "$2" --image-ratio 1.0 >/dev/null
  echo "$dir"
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# start_server LIBRARY LOGFILE -> sets SERVER_PORT and SERVER_PID
start_server() {
  local library="$1" log="$2"
  SERVER_PORT="$(free_port)"
  mkdir -p "$WORK/cwd"
  (cd "$WORK/cwd" && exec "$BINARY" "SCAN_DIRS=$library" "PORT=$SERVER_PORT") >"$log" 2>&1 &
  SERVER_PID=$!
  PIDS+=("$SERVER_PID")
  local waited=0
  until grep -q "启动 Web 服务器" "$log" && curl -s -o /dev/null "http://127.0.0.1:$SERVER_PORT/api/config"; do
    sleep 0.5
    waited=$((waited + 1))
    if ((waited > START_TIMEOUT_S * 2)) || ! kill -0 "$SERVER_PID" 2>/dev/null; then
      echo "server did not start:" >&2
      cat "$log" >&2
      exit 1
    fi
  done
}

stop_pid() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# start_nginx FILE -> sets NGINX_PORT and NGINX_PID; serves FILE as /file
start_nginx() {
  local file="$1" prefix="$WORK/nginx"
  NGINX_PORT="$(free_port)"
  mkdir -p "$prefix/logs" "$prefix/html" "$prefix/tmp"
  cp "$file" "$prefix/html/file"
  cat >"$prefix/nginx.conf" <<CONF
worker_processes auto;
pid $prefix/nginx.pid;
error_log $prefix/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $prefix/tmp;
  proxy_temp_path $prefix/tmp;
  fastcgi_temp_path $prefix/tmp;
  uwsgi_temp_path $prefix/tmp;
  scgi_temp_path $prefix/tmp;
  default_type application/json;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $prefix/html;
  }
}
CONF
  nginx -p "$prefix" -e "$prefix/logs/error.log" -c "$prefix/nginx.conf" -g 'daemon off;' &
  NGINX_PID=$!
  PIDS+=("$NGINX_PID")
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "http://127.0.0.1:$NGINX_PORT/file" && return 0
    sleep 0.1
  done
  echo "nginx did not start" >&2
  exit 1
}

rps() {  # URL -> requests/s reported by wrk
  wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" "$1" | awk '/^Requests\/sec/ {print $2}'
}

compare() {  # NAME URL
  local name="$1" url="$2" body="$WORK/body"
  curl -s -o "$body" "$url"
  local size
  size="$(stat -c %s "$body")"
  start_nginx "$body"
  local ours theirs
  ours="$(rps "$url")"
  theirs="$(rps "http://127.0.0.1:$NGINX_PORT/file")"
  stop_pid "$NGINX_PID"
  printf '%-40s %10s req/s   nginx (same %s-byte file) %10s req/s   ratio %s\n' "$name" "$ours" "$size" \
    "$theirs" "$(python3 -c "print(f'{$ours / $theirs:.2f}')")"
}

echo "== machine: $(nproc) cores; wrk -t$THREADS -c$CONNECTIONS -d$DURATION"
start_server "$(library lib10k 10000)" "$WORK/server10k.log"
total="$(curl -s "http://127.0.0.1:$SERVER_PORT/api/search?q=$QUERY" | python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["total"])')"
echo "== library: 10000 records; q=$QUERY matches $total"
compare "/api/config" "http://127.0.0.1:$SERVER_PORT/api/config"
compare "/api/search?q=$QUERY (10k records)" "http://127.0.0.1:$SERVER_PORT/api/search?q=$QUERY"
stop_pid "$SERVER_PID"

if [[ "$LARGE" == "1" ]]; then
  start_server "$(library lib1m 1000000)" "$WORK/server1m.log"
  grep -m1 "已加入搜索的图片数量" "$WORK/server1m.log" || true
  total="$(curl -s "http://127.0.0.1:$SERVER_PORT/api/search?q=$QUERY" | python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["total"])')"
  echo "== q=$QUERY matches $total"
  echo "== /api/search?q=$QUERY over 1,000,000 records, 1 connection:"
  wrk -t1 -c1 -d"$DURATION" --latency "http://127.0.0.1:$SERVER_PORT/api/search?q=$QUERY" |
    awk '/Latency Distribution/ {on=1} on && /50%/ {print "median latency " $2} /^Requests\/sec/ {print "requests/s " $2}'
  echo "== /api/search (no query) over 1,000,000 records, 1 connection:"
  wrk -t1 -c1 -d"$DURATION" --latency "http://127.0.0.1:$SERVER_PORT/api/search" |
    awk '/Latency Distribution/ {on=1} on && /50%/ {print "median latency " $2} /^Requests\/sec/ {print "requests/s " $2}'
  stop_pid "$SERVER_PID"
fi
