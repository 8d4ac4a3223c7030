#!/usr/bin/env bash
# Directory watcher figures, measured on the real binary:
#   1. latency from a file's creation to its appearance in /api/search, median
#      over 20 files, with the inotify watcher and with the polling watcher;
#   2. CPU used by the idle service over 30 s with a 100,000-file library, under
#      each watcher.
#
#   bash bench/watch_bench.sh [BUILD_DIR]        (default: build)
#
# The polling runs use the same binary started with LD_PRELOAD of a tiny library
# whose inotify_init1 fails (EMFILE), so the service takes its own fallback path
# to the polling watcher, as on a system without inotify. Generated data goes under
# a fresh temporary directory, removed at the end; every process started here is
# stopped by its pid.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
BINARY="$BUILD/bin/quartzLens"
LATENCY_FILES=20
IDLE_SECONDS="${QL_BENCH_IDLE_SECONDS:-30}"
LIBRARY_FILES="${QL_BENCH_LIBRARY_FILES:-100000}"

[[ -x "$BINARY" ]] || { echo "no binary at $BINARY (build quartzLens first)" >&2; exit 1; }

WORK="$(mktemp -d /tmp/ql-watch-bench-XXXXXX)"
trap 'rm -rf "$WORK"' EXIT

cat > "$WORK/no_inotify.cpp" <<'CPP'
#include <cerrno>
extern "C" int inotify_init1(int) { errno = EMFILE; return -1; }
extern "C" int inotify_init(void) { errno = EMFILE; return -1; }
CPP
g++ -shared -fPIC -O2 -o "$WORK/no_inotify.so" "$WORK/no_inotify.cpp"

echo "generating a ${LIBRARY_FILES}-file library ..."
python3 "$ROOT/bench/gen_library.py" --out "$WORK/large" --files "$LIBRARY_FILES" >/dev/null
mkdir -p "$WORK/small"

python3 - "$BINARY" "$WORK" "$LATENCY_FILES" "$IDLE_SECONDS" "$LIBRARY_FILES" <<'PY'
import json, os, random, signal, socket, statistics, subprocess, sys, time, urllib.parse, urllib.request

binary, work, latency_files, idle_seconds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
LIBRARY_FILES = int(sys.argv[5])
START_TIMEOUT_S = 600   # the 100,000-file scan must finish before serving
APPEAR_TIMEOUT_S = 10   # a file not searchable by then counts as a failure
POLL_S = 0.005          # how often the search is asked while waiting
TICKS = os.sysconf("SC_CLK_TCK")

def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close(); return port

def start(scan_dir, polling):
    port = free_port()
    env = dict(os.environ)
    if polling:
        env["LD_PRELOAD"] = os.path.join(work, "no_inotify.so")
    proc = subprocess.Popen([binary, "SCAN_DIRS=" + scan_dir, "PORT=%d" % port], cwd=work, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    deadline = time.time() + START_TIMEOUT_S
    for line in proc.stdout:
        if line.startswith("启动 Web 服务器"):
            wait_listening(port, deadline)  # the start line comes just before the listen
            return proc, port
        if time.time() > deadline:
            break
    stop(proc)
    raise SystemExit("server did not start")

def wait_listening(port, deadline):
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.01)

def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill(); proc.wait()

def total(port, query):
    url = "http://127.0.0.1:%d/api/search?q=%s" % (port, urllib.parse.quote(query))
    with urllib.request.urlopen(url, timeout=5) as res:
        return json.load(res)["data"]["total"]

def records(port):
    with urllib.request.urlopen("http://127.0.0.1:%d/api/stats" % port, timeout=5) as res:
        return json.load(res)["data"]["images_count"]

def latencies(polling):
    proc, port = start(os.path.join(work, "small"), polling)
    try:
        times = []
        rng = random.Random(1)
        for i in range(latency_files):
            # A random pause, so that creations do not fall just after a polling pass every time.
            time.sleep(rng.uniform(0, 1))
            name = "latency%02d%s" % (i, "p" if polling else "n")
            path = os.path.join(work, "small", name + ".jpg")
            begin = time.monotonic()
            with open(path, "wb") as f:
                f.write(b"x" * 100)
            while total(port, name) == 0:
                if time.monotonic() - begin > APPEAR_TIMEOUT_S:
                    raise SystemExit("file never appeared: " + name)
                time.sleep(POLL_S)
            times.append(time.monotonic() - begin)
        return times
    finally:
        stop(proc)

def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime

def idle_cpu(polling):
    proc, port = start(os.path.join(work, "large"), polling)
    try:
        time.sleep(2)  # let the start-up settle
        before = cpu_seconds(proc.pid)
        time.sleep(idle_seconds)
        used = cpu_seconds(proc.pid) - before
        return used, records(port)
    finally:
        stop(proc)

for polling in (False, True):
    label = "polling" if polling else "inotify"
    t = latencies(polling)
    print("%-8s creation -> /api/search latency over %d files: median %.1f ms (min %.1f, max %.1f)"
          % (label, len(t), statistics.median(t) * 1000, min(t) * 1000, max(t) * 1000))
for polling in (False, True):
    label = "polling" if polling else "inotify"
    used, count = idle_cpu(polling)
    print("%-8s idle CPU over %d s with %d files (%d indexed): %.2f s CPU = %.1f%% of one core"
          % (label, idle_seconds, LIBRARY_FILES, count, used, used / idle_seconds * 100))
PY
