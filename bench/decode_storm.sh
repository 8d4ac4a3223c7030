#!/usr/bin/env bash
# A storm of large thumbnails, for a build and (optionally) a base build in one
# run, alternating which goes first round by round:
#   1. memory: 60 concurrent /thumb of one 43-megapixel progressive JPEG
#      (7600 x 5680, 4:2:0, photo-like, about 11 MB): the resident size at
#      start, its peak (VmHWM) and 10 s after the storm, and how many of the
#      60 got a thumbnail rather than the placeholder;
#   2. fair share: a page of 40 thumbnails of 12-megapixel photos over 6
#      connections from 127.0.0.2, alone, then while 20 connections from
#      127.0.0.1 ask for the large JPEG's thumbnail again and again: the page's
#      time and its slowest thumbnail; meanwhile /api/config is probed, one
#      fresh connection a request, for the light requests' latency.
# Each round starts each build anew for the memory storm, and again for the fair share.
#
#   bash bench/decode_storm.sh BUILD_OR_PREFIX [BASE_BUILD_OR_PREFIX]
#   QL_BENCH_DIR=DIR           generated pictures (default /tmp/ql-storm-bench), kept
#   QL_BENCH_ROUNDS=N          rounds (default 3)
#   QL_BENCH_SERVER_CPUS=LIST  cores of the server under test (default 11,12)
#   QL_BENCH_CLIENT_CPUS=LIST  cores of the clients (default 13,14)
# Needs curl, python3, and Debian's python3-pil and python3-numpy (bench/gen_photos.py).
set -euo pipefail
# shellcheck source=side_by_side_lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/side_by_side_lib.sh"
bench_need curl python3 /usr/bin/python3 taskset

binaries=("$(bench_binary "${1:?usage: decode_storm.sh BUILD_OR_PREFIX [BASE_BUILD_OR_PREFIX]}")")
labels=(service)
if [[ -n "${2:-}" ]]; then
  binaries+=("$(bench_binary "$2")")
  labels+=(base)
fi
rounds=${QL_BENCH_ROUNDS:-3}
data=${QL_BENCH_DIR:-/tmp/ql-storm-bench}
burst=60
storm_connections=20
page_connections=6
settle_seconds=10
storm_warmup_seconds=3
probe_seconds=8

# The large picture: smooth fields and grain, as gen_photos.py makes them (without
# the gradient), saved progressive with 4:2:0 chroma as cameras and editors do.
large=$data/large/large.jpg
if [[ ! -s $large ]]; then
  mkdir -p "$data/large"
  "$bench_here/gen_photos.py" --size 7600x5680 --progressive --even-light --seed 3 "$bench_work/gen" 1 >/dev/null
  mv "$bench_work/gen/photo_000.jpg" "$large"
fi
"$bench_here/gen_photos.py" "$data/photos" 40 >/dev/null
page_paths=$bench_work/page.txt
for f in "$data"/photos/photo_*.jpg; do echo "/thumb/1/$(basename "$f")"; done >"$page_paths"

status_mb() {  # PID FIELD
  awk -v f="$2:" '$1 == f {printf "%.0f", $2 / 1024}' "/proc/$1/status"
}

client() { taskset -c "$client_cpus" python3 "$bench_here/fair_share.py" "$@"; }

memory_storm() {  # LABEL BINARY
  start_service "$2" "$data/large,$data/photos" "$1"
  local pid=$started_pid port=$started_port start peak settled outcome
  start=$(status_mb "$pid" VmRSS)
  outcome=$(client burst --port "$port" --count $burst --path /thumb/0/large.jpg)
  peak=$(status_mb "$pid" VmHWM)
  sleep $settle_seconds
  settled=$(status_mb "$pid" VmRSS)
  printf '%-8s memory: start %4d MB, peak %4d MB (+%d), after %ds %4d MB (+%d); %s\n' "$1" "$start" "$peak" \
    $((peak - start)) $settle_seconds "$settled" $((settled - start)) "$outcome"
  stop_pid "$pid"
}

fair_share() {  # LABEL BINARY
  start_service "$2" "$data/large,$data/photos" "$1"
  local pid=$started_pid port=$started_port alone storm_pid probe_pid loaded
  client page --port "$port" --source 127.0.0.2 --connections $page_connections --paths "$page_paths" >/dev/null
  alone=$(client page --port "$port" --source 127.0.0.2 --connections $page_connections --paths "$page_paths")
  # Started directly, not through client(), so that its pid is the client's own.
  taskset -c "$client_cpus" python3 "$bench_here/fair_share.py" storm --port "$port" --source 127.0.0.1 \
    --connections $storm_connections --path /thumb/0/large.jpg --seconds 600 >/dev/null &
  storm_pid=$!
  bench_pids+=("$storm_pid")
  sleep $storm_warmup_seconds
  taskset -c "$client_cpus" python3 "$bench_here/http_probe.py" --port "$port" --path /api/config \
    --seconds $probe_seconds >"$bench_work/probe.txt" &
  probe_pid=$!
  bench_pids+=("$probe_pid")
  loaded=$(client page --port "$port" --source 127.0.0.2 --connections $page_connections --paths "$page_paths")
  wait "$probe_pid" || true
  forget_pid "$probe_pid"
  stop_pid "$storm_pid"
  printf '%-8s fair share: alone %s; under the storm %s; %s\n' "$1" "$alone" "$loaded" \
    "$(sed 's/^\/api\/config: //' "$bench_work/probe.txt")"
  stop_pid "$pid"
}

echo "== servers on cores $server_cpus, clients on $client_cpus; $rounds rounds"
echo "== large picture: $(du -h "$large" | cut -f1) progressive JPEG, 7600x5680; page: 40 photos of 4000x3000"
bench_noise "before starting"
for r in $(seq 1 "$rounds"); do
  order=("${!binaries[@]}")
  ((r % 2 == 1)) || mapfile -t order < <(printf '%s\n' "${order[@]}" | tac)
  echo "== round $r"
  for i in "${order[@]}"; do memory_storm "${labels[$i]}" "${binaries[$i]}"; done
  for i in "${order[@]}"; do fair_share "${labels[$i]}" "${binaries[$i]}"; done
done
bench_noise "after the rounds"
