# shellcheck shell=bash
# Helpers shared by the side-by-side scripts (file_floor.sh, light_answers.sh);
# sourced, not run. Servers run pinned to two cores, as on the 2-core target,
# and the load generator on two others, so that neither takes the other's time
# and other work on a shared machine stays off both:
#   QL_BENCH_SERVER_CPUS  cores of the server under test (default 11,12)
#   QL_BENCH_CLIENT_CPUS  cores of wrk and the checks (default 13,14)
# Everything started here is recorded in bench_pids and stopped by its pid on
# exit; temporary data lives in bench_work, a fresh directory removed on exit.

server_cpus=${QL_BENCH_SERVER_CPUS:-11,12}
client_cpus=${QL_BENCH_CLIENT_CPUS:-13,14}
bench_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bench_pids=()
bench_work=$(mktemp -d /tmp/ql-side-by-side-XXXXXX)
chmod 755 "$bench_work"  # nginx workers run unprivileged and read below it

# A process that ended before this is told with its exit status: 128 + N is
# signal N (9 KILL or 15 TERM came from outside; 11 SEGV, 6 ABRT or 7 BUS are its own).
bench_cleanup() {
  local pid status
  for pid in "${bench_pids[@]}"; do
    kill -0 "$pid" 2>/dev/null && continue
    status=0
    wait "$pid" 2>/dev/null || status=$?
    ((status == 127)) || echo "process $pid had ended before the cleanup, exit status $status" >&2
  done
  for pid in "${bench_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${bench_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$bench_work"
}
trap bench_cleanup EXIT

bench_need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh --bench)" >&2; exit 1; }
  done
}

# A build tree and an installed prefix both hold bin/quartzLens.
bench_binary() {
  local dir
  dir=$(realpath "$1")
  [[ -x "$dir/bin/quartzLens" ]] || { echo "no binary at $dir/bin/quartzLens" >&2; exit 1; }
  echo "$dir/bin/quartzLens"
}

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Busy share of the given cores over one second, from /proc/stat, and the
# commands that ran there meanwhile (by the core each last ran on): shows
# whether something else shares the cores the figures come from.
cores_busy() {  # CPU_LIST (comma-separated numbers)
  python3 - "$1" <<'PY'
import collections, os, sys, time
ids = set(sys.argv[1].split(","))
cores = ["cpu" + c for c in ids]
def cpu_times():
    out = {}
    for line in open("/proc/stat"):
        f = line.split()
        if f[0] in cores or f[0] == "cpu":
            v = list(map(int, f[1:]))
            out[f[0]] = (sum(v), v[3] + v[4])
    return out
def task_times():
    out = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            for tid in os.listdir(f"/proc/{pid}/task"):
                text = open(f"/proc/{pid}/task/{tid}/stat").read()
                rest = text.rsplit(")", 1)[1].split()
                out[tid] = (int(rest[11]) + int(rest[12]), rest[36], text[text.index("(") + 1:text.rindex(")")])
        except OSError:
            pass
    return out
a, ta = cpu_times(), task_times()
time.sleep(1)
b, tb = cpu_times(), task_times()
def busy(names):
    total = sum(b[n][0] - a[n][0] for n in names)
    idle = sum(b[n][1] - a[n][1] for n in names)
    return 100.0 * (total - idle) / max(total, 1)
seen = collections.Counter()
for tid, (ticks, cpu, comm) in tb.items():
    if cpu in ids and tid in ta and ticks > ta[tid][0]:
        seen[comm] += ticks - ta[tid][0]
hz = os.sysconf("SC_CLK_TCK")
others = ", ".join(f"{c} {100 * t / hz:.0f}% of a core" for c, t in seen.most_common(3))
print(f"cores {sys.argv[1]} {busy(cores):.0f}% busy ({others or 'nothing'}), whole machine {busy(['cpu']):.0f}% busy")
PY
}

bench_noise() {  # LABEL
  echo "== $1: $(cores_busy "$server_cpus,$client_cpus"); load $(cut -d' ' -f1-3 /proc/loadavg)"
}

# Waits until URL answers 200, or fails naming LOG. A service that first scans
# millions of files may take longer than the default two minutes:
# QL_BENCH_START_TIMEOUT_S raises it.
wait_until_serving() {  # PID URL LOG
  for _ in $(seq 1 $((${QL_BENCH_START_TIMEOUT_S:-120} * 5))); do
    curl -sf -o /dev/null --max-time 2 "$2" && return 0
    kill -0 "$1" 2>/dev/null || break
    sleep 0.2
  done
  echo "server did not start:" >&2
  cat "$3" >&2
  exit 1
}

# start_service BINARY SCAN_DIR NAME -> sets started_pid and started_port. It
# runs through a link of its own name (the service finds its files through
# /proc/self/exe): on a shared machine, another job's pkill or killall of the
# service's name ended both servers of a run with SIGTERM more than once.
start_service() {
  local log="$bench_work/$3.log" link="$bench_work/cwd-$3/ql-bench-$3"
  started_port=$(free_port)
  mkdir -p "$bench_work/cwd-$3"
  ln -sf "$1" "$link"
  (cd "$bench_work/cwd-$3" && exec taskset -c "$server_cpus" "$link" "SCAN_DIRS=$2" "PORT=$started_port") \
    >"$log" 2>&1 &
  started_pid=$!
  bench_pids+=("$started_pid")
  wait_until_serving "$started_pid" "http://127.0.0.1:$started_port/api/config" "$log"
}

# The floor server: bin/floor_server of the build when it has one (-DQL_BENCH=ON),
# otherwise compiled here from bench/floor_server.cpp.
floor_binary() {  # BUILD_OR_PREFIX
  local built
  built=$(realpath "$1")/bin/floor_server
  if [[ -x "$built" ]]; then echo "$built"; return; fi
  g++ -std=c++20 -O2 -Wall -Wextra -pthread "$bench_here/floor_server.cpp" -o "$bench_work/floor_server"
  echo "$bench_work/floor_server"
}

# start_floor BINARY FILE HEADER_FILE -> sets started_pid and started_port
start_floor() {
  local log="$bench_work/floor.log"
  started_port=$(free_port)
  taskset -c "$server_cpus" "$1" "$started_port" "$2" "$3" >>"$log" 2>&1 &
  started_pid=$!
  bench_pids+=("$started_pid")
  wait_until_serving "$started_pid" "http://127.0.0.1:$started_port/" "$log"
}

# start_nginx ROOT HTTP_DIRECTIVES PROBE_PATH -> sets started_pid and started_port. One
# worker per server core, as the comparison with a 2-core machine asks.
start_nginx() {
  local prefix
  prefix=$(mktemp -d "$bench_work/nginx-XXXXXX")
  chmod 755 "$prefix"
  mkdir -p "$prefix/logs" "$prefix/tmp"
  started_port=$(free_port)
  local workers
  workers=$(tr ',' '\n' <<<"$server_cpus" | wc -l)
  cat >"$prefix/nginx.conf" <<CONF
worker_processes $workers;
pid $prefix/nginx.pid;
error_log $prefix/logs/error.log;
daemon off;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $prefix/tmp;
  proxy_temp_path $prefix/tmp;
  fastcgi_temp_path $prefix/tmp;
  uwsgi_temp_path $prefix/tmp;
  scgi_temp_path $prefix/tmp;
  $2
  server { listen 127.0.0.1:$started_port; root $1; }
}
CONF
  taskset -c "$server_cpus" nginx -p "$prefix/" -c "$prefix/nginx.conf" -e "$prefix/logs/error.log" \
    >"$prefix/logs/stdout" 2>&1 &
  started_pid=$!
  bench_pids+=("$started_pid")
  wait_until_serving "$started_pid" "http://127.0.0.1:$started_port/${3:-}" "$prefix/logs/error.log"
}

# The servers of one run, in the order they were started: names, ports, pids.
names=() ports=() server_pids=()
add_target() {  # NAME, for the server just started
  names+=("$1")
  ports+=("$started_port")
  server_pids+=("$started_pid")
}

stop_pid() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  forget_pid "$1"
}

forget_pid() {  # PID, stopped and waited for here
  local kept=() pid
  for pid in "${bench_pids[@]}"; do [[ $pid == "$1" ]] || kept+=("$pid"); done
  bench_pids=("${kept[@]}")
}

# CPU time so far of a process, its threads and its child processes (nginx's
# workers), in clock ticks.
cpu_ticks() {  # PID
  local total=0 pid
  for pid in "$1" $(cat "/proc/$1/task/$1/children" 2>/dev/null); do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

# One wrk run on the client cores; prints "RPS P50_US P99_US ERRORS BYTES_PER_REQUEST
# CPU_US_PER_REQUEST CORES_BUSY", the last two from PID's CPU time: a server
# that keeps well below its two cores busy is waiting for the client.
wrk_once() {  # THREADS CONNECTIONS SECONDS URL PID
  local line ticks0 ticks1 t0 t1
  ticks0=$(cpu_ticks "$5")
  t0=$(date +%s.%N)
  line=$(taskset -c "$client_cpus" wrk -t"$1" -c"$2" -d"$3s" --timeout 10s -s "$bench_here/wrk_report.lua" "$4" |
    awk '/^wrk_report/ {print $2, $3, $4, $5, $6}')
  t1=$(date +%s.%N)
  ticks1=$(cpu_ticks "$5")
  if [[ -z "$line" ]]; then
    echo "wrk gave no figures for $4; processes started here:" >&2
    for pid in "${bench_pids[@]}"; do
      echo "  $pid $(kill -0 "$pid" 2>/dev/null && echo running || echo gone)" >&2
    done
    tail -n 5 "$bench_work"/*.log "$bench_work"/nginx-*/logs/* >&2 2>/dev/null || true
    exit 1
  fi
  awk -v line="$line" -v d="$((ticks1 - ticks0))" -v hz="$(getconf CLK_TCK)" -v a="$t0" -v b="$t1" 'BEGIN {
    split(line, f, " "); cpu = d / hz; wall = b - a
    printf "%s %.1f %.2f\n", line, (f[1] > 0 ? cpu * 1e6 / (f[1] * wall) : 0), cpu / wall }'
}
