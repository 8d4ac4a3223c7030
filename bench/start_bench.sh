#!/usr/bin/env bash
# Time of the quick start on a clean build: from running scripts/start.sh in a
# fresh copy of the source tree (no build directory) to the service's start line,
# with ccache off so every object is compiled. The packages are assumed installed.
# Besides the wall-clock time it reports the CPU time of start.sh and everything it
# waited for (the build), which other work on a shared machine disturbs far less.
#
#   bash bench/start_bench.sh [SOURCE_TREE]      (default: this tree's committed HEAD)
#
# A SOURCE_TREE directory is copied as it is; without one, `git archive HEAD` of
# this repository is used. The copy, its build and the empty library live under a
# fresh temporary directory, removed at the end; the service is stopped by its pid.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
WORK="$(mktemp -d /tmp/ql-start-bench-XXXXXX)"
pid=""
cleanup() {
  if [[ -n "$pid" ]]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/src" "$WORK/library"
if [[ -n "${1:-}" ]]; then
  (cd "$1" && tar --exclude=./build --exclude=./build-sanitize --exclude=./.git -cf - .) | tar -xf - -C "$WORK/src"
else
  git -C "$ROOT" archive HEAD | tar -xf - -C "$WORK/src"
fi
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"

unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER
export CCACHE_DISABLE=1
start=$(date +%s.%N)
"$WORK/src/scripts/start.sh" "SCAN_DIRS=$WORK/library" "PORT=$port" >"$WORK/out.log" 2>&1 &
pid=$!
# A full build takes minutes on two cores; give up after an hour.
for ((i = 0; i < 36000; ++i)); do
  grep -q "启动 Web 服务器" "$WORK/out.log" && break
  kill -0 "$pid" 2>/dev/null || { cat "$WORK/out.log"; echo "start.sh ended without the start line" >&2; exit 1; }
  sleep 0.1
done
end=$(date +%s.%N)
# start.sh ends in exec, so the service's process still holds the CPU times of
# every child that start.sh and the build waited for (utime stime cutime cstime).
ticks="$(awk '{print $14 + $15 + $16 + $17}' "/proc/$pid/stat")"
echo "start.sh to the start line: $(python3 -c "print(f'{$end - $start:.1f}')") s wall," \
  "$(python3 -c "print(f'{$ticks / $(getconf CLK_TCK):.1f}')") s CPU (cores: $(nproc))"
echo "lines printed before it: $(grep -n "启动 Web 服务器" "$WORK/out.log" | cut -d: -f1)"
