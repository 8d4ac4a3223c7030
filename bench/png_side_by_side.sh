#!/usr/bin/env bash
# /thumb of PNG pictures of every kind a library meets (photographs and
# screenshots; RGB, RGBA, grey, palette, 16-bit, interlaced; 1 to 24 Mpx) beside
# Pillow making the same thumbnails behind an HTTP server, in one run:
#   service  the build given (and "base", an earlier build, when given);
#   pillow   bench/png_thumbs.py's Pillow server (open, thumbnail(), JPEG at 85).
# Requests go one at a time, each server on its own keep-alive connection, the
# servers' order turning picture by picture. See png_thumbs.py for the pictures
# and the table.
#
#   bash bench/png_side_by_side.sh BUILD_OR_PREFIX [BASE_BUILD_OR_PREFIX]
#   QL_BENCH_ROUNDS=N          rounds (default 5)
#   QL_BENCH_PNG_DIR=DIR       where the pictures are made once (default /tmp/ql-png-bench)
#   QL_BENCH_SERVER_CPUS=LIST  cores of the servers (default 11,12)
#   QL_BENCH_CLIENT_CPUS=LIST  cores of the client (default 13,14)
# Needs curl and Debian's python3 with python3-pil and python3-numpy.
set -euo pipefail
# shellcheck source=side_by_side_lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/side_by_side_lib.sh"
bench_need curl taskset
python=/usr/bin/python3  # Debian's, with python3-pil and python3-numpy

binaries=("$(bench_binary "${1:?usage: png_side_by_side.sh BUILD_OR_PREFIX [BASE_BUILD_OR_PREFIX]}")")
[[ -n "${2:-}" ]] && binaries+=("$(bench_binary "$2")")
rounds=${QL_BENCH_ROUNDS:-5}
pictures=${QL_BENCH_PNG_DIR:-/tmp/ql-png-bench}

taskset -c "$server_cpus" "$python" "$bench_here/png_thumbs.py" generate "$pictures"
chmod 755 "$pictures"

bench_noise "before starting"
for i in "${!binaries[@]}"; do
  name=service
  ((i == 0)) || name=base
  start_service "${binaries[$i]}" "$pictures" "$name"
  add_target "$name"
done
started_port=$(free_port)
taskset -c "$server_cpus" "$python" "$bench_here/png_thumbs.py" pillow "$started_port" "$pictures" 320x320 \
  >"$bench_work/pillow.log" 2>&1 &
started_pid=$!
bench_pids+=("$started_pid")
wait_until_serving "$started_pid" "http://127.0.0.1:$started_port/thumb/0/$(ls "$pictures" | head -n 1)" \
  "$bench_work/pillow.log"
add_target pillow

echo "== servers on cores $server_cpus, the client on $client_cpus; $rounds rounds; $(nproc) processors"
targets=()
for i in "${!names[@]}"; do targets+=("${names[$i]}=${ports[$i]}:${server_pids[$i]}"); done
taskset -c "$client_cpus" "$python" "$bench_here/png_thumbs.py" measure "$pictures" "$rounds" "${targets[@]}"
bench_noise "after the rounds"
