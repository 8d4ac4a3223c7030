#!/usr/bin/env bash
# What one light answer costs the service, counted rather than timed, for
# /api/config and /api/search?q=img over a generated 10,000-file library:
#   1. at full speed (wrk -t2 -c64, then wrk -t1 -c1): system calls per request
#      by name, context switches and CPU time per request (kernel tracepoints,
#      cheap enough not to change the figures much);
#   2. under probes (uprobes, slow: counts only, wrk -t2 -c64): malloc, calloc,
#      realloc, free, pthread_mutex_lock and pthread_cond_signal per request and,
#      where the binary has the symbols, asio timer schedule/cancel, strand
#      enqueues, connection-slot waits and handle_request (the denominator);
#   3. with QL_COSTS_PROFILE=1 (the default): a CPU profile under wrk -t2 -c64
#      split by kind of cost (bench/profile_costs.py cpu), and where the
#      allocations and mutex locks of a fixed number of sequential requests come
#      from (profile_costs.py sites).
#
#   bash bench/request_costs.sh BUILD_OR_PREFIX [BASE_BUILD_OR_PREFIX]
#   QL_BENCH_SECONDS=S         length of each load (default 5)
#   QL_COSTS_PROFILE=0         skips part 3
#   QL_BENCH_SERVER_CPUS=LIST  cores of the service (default 11,12)
#   QL_BENCH_CLIENT_CPUS=LIST  cores of wrk and perf (default 13,14)
# Needs root (probes), perf (Debian's linux-perf), wrk, curl and python3. The
# probes are added under the group "qlcosts" and removed on exit.
set -euo pipefail
# shellcheck source=side_by_side_lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/side_by_side_lib.sh"
bench_need wrk curl python3 taskset perf nm

binaries=("$(bench_binary "${1:?usage: request_costs.sh BUILD_OR_PREFIX [BASE_BUILD_OR_PREFIX]}")")
[[ -n "${2:-}" ]] && binaries+=("$(bench_binary "$2")")
seconds=${QL_BENCH_SECONDS:-5}
profile=${QL_COSTS_PROFILE:-1}
paths=(/api/config "/api/search?q=img")
group=qlcosts
trap 'perf probe -q -d "$group:*" >/dev/null 2>&1 || true; bench_cleanup' EXIT

library=$bench_work/lib10k
python3 "$bench_here/gen_library.py" --out "$library" --files 10000 --image-ratio 1.0 >/dev/null

# The system calls worth naming; those this kernel has no tracepoint for are left out.
available=$(perf list 'syscalls:sys_enter_*' 2>/dev/null)
syscall_events=raw_syscalls:sys_enter
for name in sendmsg recvmsg sendto recvfrom write writev read readv pread64 sendfile64 splice epoll_wait \
  epoll_pwait epoll_ctl futex timerfd_settime openat close newfstatat statx lseek accept4 getpeername ioctl \
  madvise mmap munmap; do
  grep -q "syscalls:sys_enter_$name " <<<"$available" && syscall_events+=,syscalls:sys_enter_$name
done
syscall_events+=,context-switches,cpu-migrations,task-clock

# perf stat of PID's events while COMMAND runs on the client cores; CSV to OUT.
count_during() {  # OUT EVENTS PID COMMAND...
  local out=$1 events=$2 pid=$3
  shift 3
  taskset -c "$client_cpus" perf stat -x, -e "$events" -p "$pid" -o "$out" -- taskset -c "$client_cpus" "$@" \
    >"$out.out" 2>&1
}

wrk_requests() { awk '/requests in/ {print $1}' "$1"; }

# Every non-zero count of a perf stat CSV, divided by REQUESTS.
per_request() {  # CSV REQUESTS
  awk -F, -v n="$2" '/^[0-9.]+,/ && $1 > 0 {
    name = $3; sub(/^syscalls:sys_enter_/, "", name); sub(/^raw_syscalls:sys_enter$/, "all system calls", name)
    sub("^'"$group"':", "", name)
    if (name == "task-clock") printf "    %-26s %10.2f us/req\n", "CPU time", $1 * 1000 / n
    else printf "    %-26s %10.3f /req\n", name, $1 / n }' "$1"
}

# Probes on libc's allocator and locks and on the binary's own functions; sets
# probe_events. A symbol the binary lacks is skipped: after a restructuring,
# names change and the counts that remain still mean the same.
add_probes() {  # BINARY
  perf probe -q -d "$group:*" >/dev/null 2>&1 || true
  local libc fn name pattern symbol i
  libc=$(ldd "$1" | awk '/libc\.so\.6/ {print $3}')
  probe_events=""
  for fn in malloc calloc realloc free pthread_mutex_lock pthread_cond_signal; do
    perf probe -q -x "$libc" -a "$group:$fn=$fn" >/dev/null 2>&1 && probe_events+=,$group:$fn
  done
  for pair in handle_request=_ZN2ql3web14handle_request timer_schedule=epoll_reactor14schedule_timer \
    timer_cancel=epoll_reactor12cancel_timer strand_enqueue=strand_executor_service7enqueue \
    slots_begin_waiting=ConnectionSlots13begin_waiting slots_end_waiting=ConnectionSlots11end_waiting; do
    name=${pair%%=*}
    pattern=${pair#*=}
    i=0
    for symbol in $(nm "$1" | awk '$2 ~ /^[tTwW]$/ {print $3}' | grep -- "$pattern" | grep -v '\.cold' | head -n 4); do
      i=$((i + 1))
      perf probe -q -x "$1" --no-demangle -a "$group:${name}_$i=$symbol" >/dev/null 2>&1 &&
        probe_events+=,$group:${name}_$i
    done
  done
  probe_events=${probe_events#,}
}

# Adds up the counts of probes numbered name_1, name_2... into one line each.
merge_numbered() {  # CSV
  awk -F, -v OFS=, '/^[0-9.]+,/ {name = $3; sub(/_[0-9]+$/, "", name); sum[name] += $1; if (!(name in seen)) {
    seen[name] = 1; order[++n] = name } } END { for (i = 1; i <= n; i++) print sum[order[i]], "", order[i] }' "$1"
}

costs_of() {  # BINARY NAME
  local binary=$1 name=$2 pid port p url out requests
  start_service "$binary" "$library" "$name"
  pid=$started_pid
  port=$started_port
  echo "=== $name: $binary (pid $pid)"
  for p in "${paths[@]}"; do
    url="http://127.0.0.1:$port$p"
    taskset -c "$client_cpus" wrk -t2 -c64 -d1s "$url" >/dev/null  # warm-up
    for load in "-t2 -c64" "-t1 -c1"; do
      out=$bench_work/$name-stat.csv
      # shellcheck disable=SC2086
      count_during "$out" "$syscall_events" "$pid" wrk $load -d"${seconds}s" "$url"
      requests=$(wrk_requests "$out.out")
      echo "== $p, full speed, wrk $load -d${seconds}s: $requests requests"
      per_request "$out" "$requests"
    done
  done
  add_probes "$binary"
  if [[ -n "$probe_events" ]]; then
    for p in "${paths[@]}"; do
      url="http://127.0.0.1:$port$p"
      out=$bench_work/$name-probes.csv
      count_during "$out" "$probe_events" "$pid" wrk -t2 -c64 -d"${seconds}s" "$url"
      merge_numbered "$out" >"$out.merged"
      requests=$(awk -F, '$3 == "'"$group"':handle_request" {print $1}' "$out.merged")
      [[ -n "$requests" && "$requests" != 0 ]] || requests=$(wrk_requests "$out.out")
      echo "== $p, under probes (slowed), wrk -t2 -c64 -d${seconds}s: $requests requests"
      per_request "$out.merged" "$requests"
    done
  else
    echo "== no probes could be added (perf probe needs root and uprobes): part 2 skipped"
  fi
  if [[ "$profile" == 1 ]]; then
    for p in "${paths[@]}"; do
      url="http://127.0.0.1:$port$p"
      taskset -c "$client_cpus" wrk -t2 -c64 -d"$((seconds + 2))s" "$url" >"$bench_work/wrk-profile.out" &
      local wrk_pid=$!
      bench_pids+=("$wrk_pid")
      sleep 1
      taskset -c "$client_cpus" perf record -q -F 499 --call-graph dwarf,16384 -p "$pid" \
        -o "$bench_work/cpu.data" -- sleep "$seconds" >/dev/null 2>&1
      wait "$wrk_pid" || true
      forget_pid "$wrk_pid"
      echo "== $p, CPU profile under wrk -t2 -c64 ($(awk '/Requests\/sec/ {print $2}' "$bench_work/wrk-profile.out") req/s while sampled)"
      taskset -c "$client_cpus" perf script -i "$bench_work/cpu.data" -F ip,sym --no-inline 2>/dev/null \
        >"$bench_work/cpu.txt"
      python3 "$bench_here/profile_costs.py" cpu "$bench_work/cpu.txt" | sed 's/^/    /'
      # A few sequential requests, each call recorded with its stack; the pause
      # lets perf write the stacks out before its buffer overflows.
      local count=200 pause=5
      [[ $p == /api/search* ]] && count=20 pause=200
      for probe in malloc pthread_mutex_lock; do
        grep -q "$group:$probe" <<<"$probe_events" || continue
        taskset -c "$client_cpus" perf record -q -e "$group:$probe" --call-graph dwarf,8192 -m 4096 -p "$pid" \
          -o "$bench_work/sites.data" -- taskset -c "$client_cpus" python3 "$bench_here/keepalive_requests.py" \
          --port "$port" --path "$p" --count "$count" --pause-ms "$pause" >/dev/null 2>&1
        taskset -c "$client_cpus" perf script -i "$bench_work/sites.data" -F ip,sym --no-inline 2>/dev/null \
          >"$bench_work/sites.txt"
        echo "== $p, where the $probe calls of $count sequential requests come from"
        perf report -i "$bench_work/sites.data" --stats 2>/dev/null | awk '/LOST/ && $NF > 0 {
          print "    (perf lost " $NF " records: the figures below are too low)" }'
        python3 "$bench_here/profile_costs.py" sites "$bench_work/sites.txt" --requests "$count" --top 12 |
          sed 's/^/    /'
        rm -f "$bench_work/sites.data" "$bench_work/sites.txt"
      done
      rm -f "$bench_work/cpu.data" "$bench_work/cpu.txt"
    done
  fi
  perf probe -q -d "$group:*" >/dev/null 2>&1 || true
  stop_pid "$pid"
}

bench_noise "before starting"
for i in "${!binaries[@]}"; do
  name=service
  ((i == 0)) || name=base
  costs_of "${binaries[$i]}" "$name"
done
bench_noise "at the end"
