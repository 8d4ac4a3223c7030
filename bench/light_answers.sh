#!/usr/bin/env bash
# Light answers beside nginx, in alternating rounds of one run: /api/config and
# /api/search?q=img over a generated 10,000-file library (about one file in ten
# matches), each under wrk -t2 -c64, against nginx (one worker per server core,
# access_log off) serving the very bytes the service answered as static files on
# the same paths, with the same Content-Type and the service's other fields
# added, so both answers are of comparable size. With a base build, it takes its
# turn in every round too. The order of the servers turns round by round.
#
#   bash bench/light_answers.sh BUILD_OR_PREFIX [BASE_BUILD_OR_PREFIX]
#   QL_BENCH_ROUNDS=N          rounds (default 5)
#   QL_BENCH_SECONDS=S         length of each wrk run (default 10)
#   QL_BENCH_SERVER_CPUS=LIST  cores of the server under test (default 11,12)
#   QL_BENCH_CLIENT_CPUS=LIST  cores of wrk (default 13,14)
# Needs wrk, nginx, curl and python3.
set -euo pipefail
# shellcheck source=side_by_side_lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/side_by_side_lib.sh"
bench_need wrk nginx curl python3 taskset

binaries=("$(bench_binary "${1:?usage: light_answers.sh BUILD_OR_PREFIX [BASE_BUILD_OR_PREFIX]}")")
[[ -n "${2:-}" ]] && binaries+=("$(bench_binary "$2")")
rounds=${QL_BENCH_ROUNDS:-5}
seconds=${QL_BENCH_SECONDS:-10}
threads=2
connections=64
paths=(/api/config "/api/search?q=img")

library=$bench_work/lib10k
python3 "$bench_here/gen_library.py" --out "$library" --files 10000 --image-ratio 1.0 >/dev/null

bench_noise "before starting"
for i in "${!binaries[@]}"; do
  name=service
  ((i == 0)) || name=base
  start_service "${binaries[$i]}" "$library" "$name"
  add_target "$name"
done

# nginx gets the first build's bodies at the same paths (the query is ignored
# by a static file), its Content-Type as the type of every file and its
# Cache-Control and Vary; nginx adds Server, Date, Last-Modified, ETag and the
# rest of its own, so its header is somewhat longer (printed below).
nginx_root=$bench_work/nginx-root
mkdir -p "$nginx_root/api"
chmod 755 "$nginx_root" "$nginx_root/api"
for p in "${paths[@]}"; do
  file=$nginx_root${p%%\?*}
  curl -sf -H "Host: 127.0.0.1" -o "$file" "http://127.0.0.1:${ports[0]}$p"
  chmod 644 "$file"
done
type=$(curl -s -D - -o /dev/null "http://127.0.0.1:${ports[0]}/api/config" | tr -d '\r' |
  awk -F': ' 'tolower($1) == "content-type" {print $2}')
start_nginx "$nginx_root" "types { } default_type \"$type\"; server_tokens off;
  add_header Cache-Control no-store; add_header Vary Accept-Encoding;" api/config
add_target nginx

echo "== servers on cores $server_cpus, wrk -t$threads -c$connections on $client_cpus; $rounds rounds of ${seconds}s runs"
total=$(curl -s "http://127.0.0.1:${ports[0]}/api/search?q=img" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["data"]["total"])')
echo "== library: 10000 files; q=img matches $total"
for p in "${paths[@]}"; do
  for i in "${!names[@]}"; do
    url="http://127.0.0.1:${ports[$i]}$p"
    head=$(curl -s -D - -o /dev/null "$url" | wc -c)
    body=$(curl -s "$url" | wc -c)
    printf '%-8s %-18s header %4d bytes, body %6d bytes\n' "${names[$i]}" "$p" "$head" "$body"
  done
done
for i in "${!names[@]}"; do  # warm-up
  for p in "${paths[@]}"; do
    wrk_once "$threads" "$connections" 2 "http://127.0.0.1:${ports[$i]}$p" "${server_pids[$i]}" >/dev/null
  done
done

results=$bench_work/results.tsv
for r in $(seq 1 "$rounds"); do
  order=("${!names[@]}")
  ((r % 2 == 1)) || mapfile -t order < <(printf '%s\n' "${order[@]}" | tac)
  for p in "${paths[@]}"; do
    for i in "${order[@]}"; do
      figures=$(wrk_once "$threads" "$connections" "$seconds" "http://127.0.0.1:${ports[$i]}$p" "${server_pids[$i]}")
      printf '%s\t%d\t%s\t%s\n' "$p (wrk -t$threads -c$connections -d${seconds}s)" "$r" "${names[$i]}" \
        "${figures// /$'\t'}" >>"$results"
    done
  done
  echo "round $r done: $(cores_busy "$server_cpus,$client_cpus")"
done
python3 "$bench_here/round_table.py" "$results" --reference nginx --reference base
bench_noise "after the rounds"
