#!/usr/bin/env bash
# Start-up at the walk's floor: the service from its start to its start line,
# beside `find -printf` (a sequential walk that reads each file's status) and
# `fdfind -u -t f` (a parallel walk that reads none), warm and cold, side by
# side in alternating rounds (bench/startup_rounds.py).
#   bench/startup_floor.sh AFTER [BEFORE]   build trees or installed prefixes holding bin/quartzLens
#   QL_STARTUP_LIBS        libraries, default /work/scale/lib1m /work/scale/lib5m
#                          (made by bench/gen_scale_library.py; they are only read)
#   QL_BENCH_SERVER_CPUS   the cores of every contender, default 11,12 (the 2-core case)
#   QL_STARTUP_WARM=5      warm rounds
#   QL_STARTUP_COLD=3      cold rounds; each run after dropping the caches of the
#                          whole machine, so they need root and disturb everything
#                          else that runs: 0 leaves them out
set -euo pipefail
# shellcheck source=bench/side_by_side_lib.sh
source "$(dirname "$0")/side_by_side_lib.sh"
bench_need find fdfind taskset python3

after=$(bench_binary "${1:?usage: startup_floor.sh AFTER [BEFORE]}")
services=()
[[ -n "${2:-}" ]] && services+=(--service "before=$(bench_binary "$2")")
services+=(--service "after=$after")
read -r -a libs <<<"${QL_STARTUP_LIBS:-/work/scale/lib1m /work/scale/lib5m}"
lib_args=()
for lib in "${libs[@]}"; do
  [[ -d $lib ]] || { echo "no library at $lib (bench/gen_scale_library.py makes one)" >&2; exit 1; }
  lib_args+=(--lib "$(realpath "$lib")")
done

# cores_busy takes single cores: 7-12 becomes 7,8,9,10,11,12.
core_list=$(python3 -c 'import sys
print(",".join(str(c) for part in sys.argv[1].split(",")
               for lo, _, hi in [part.partition("-")] for c in range(int(lo), int(hi or lo) + 1)))' "$server_cpus")
noise() { echo "== $1: $(cores_busy "$core_list"); load $(cut -d' ' -f1-3 /proc/loadavg)"; }
noise "before"
python3 "$bench_here/startup_rounds.py" "${lib_args[@]}" "${services[@]}" --cpus "$server_cpus" \
  --warm "${QL_STARTUP_WARM:-5}" --cold "${QL_STARTUP_COLD:-3}" --work "$bench_work"
noise "after"
