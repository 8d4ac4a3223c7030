"""What one light answer costs the service, counted rather than timed (perf; root for its probes).

For /api/config and /api/search?q=img over a generated 10,000-file library:
  1. at full speed (wrk -t2 -c64, then wrk -t1 -c1): system calls per request
     by name, context switches and CPU time per request (kernel tracepoints,
     cheap enough not to change the figures much);
  2. under probes (uprobes, slow: counts only, wrk -t2 -c64): malloc, calloc,
     realloc, free, pthread_mutex_lock and pthread_cond_signal per request and,
     where the binary has the symbols, asio timer schedule/cancel, strand
     enqueues, connection-slot waits and handle_request (the denominator);
  3. unless --no-profile: a CPU profile under wrk -t2 -c64 split by kind of
     cost (harness/profile.py), and where the allocations and mutex locks of a
     fixed number of sequential requests come from.
The probes are added under the group "qlcosts" and removed at the end. perf
runs on the client cores, beside wrk."""
import json
import os
import re
import subprocess
import sys
import time

from .. import clients, loads, profile
from ..data import library

ROUNDS = 1
GROUP = "qlcosts"
PATHS = ["/api/config", "/api/search?q=img"]
SYSCALLS = ("sendmsg recvmsg sendto recvfrom write writev read readv pread64 sendfile64 splice epoll_wait "
            "epoll_pwait epoll_ctl futex timerfd_settime openat close newfstatat statx lseek accept4 getpeername "
            "ioctl madvise mmap munmap").split()
LIBC_PROBES = ["malloc", "calloc", "realloc", "free", "pthread_mutex_lock", "pthread_cond_signal"]
OWN_PROBES = {"handle_request": "_ZN2ql3web14handle_request", "timer_schedule": "epoll_reactor14schedule_timer",
              "timer_cancel": "epoll_reactor12cancel_timer", "strand_enqueue": "strand_executor_service7enqueue",
              "slots_begin_waiting": "ConnectionSlots13begin_waiting",
              "slots_end_waiting": "ConnectionSlots11end_waiting"}


def options(p):
    p.add_argument("--seconds", type=float, default=5, help="length of each load (default %(default)s)")
    p.add_argument("--no-profile", action="store_true", help="leaves out part 3")


def syscall_events():
    available = subprocess.run(["perf", "list", "syscalls:sys_enter_*"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True).stdout
    names = [n for n in SYSCALLS if f"syscalls:sys_enter_{n} " in available]
    return ",".join(["raw_syscalls:sys_enter"] + [f"syscalls:sys_enter_{n}" for n in names] +
                    ["context-switches", "cpu-migrations", "task-clock"])


def count_during(bench, events, pid, argv):
    """perf stat of PID's EVENTS while ARGV runs: ({event: count}, ARGV's output)."""
    csv = os.path.join(bench.work, "stat.csv")
    done = subprocess.run(["perf", "stat", "-x,", "-e", events, "-p", str(pid), "-o", csv, "--", *argv],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    counts = {}
    for line in open(csv):
        fields = line.split(",")
        if len(fields) > 2 and re.match(r"^[0-9.]+$", fields[0]):
            name = re.sub(r"_[0-9]+$", "", fields[2]) if fields[2].startswith(GROUP + ":") else fields[2]
            counts[name] = counts.get(name, 0) + float(fields[0])
    return counts, done.stdout


def print_per_request(counts, requests):
    for event, value in counts.items():
        if value <= 0:
            continue
        name = re.sub(r"^syscalls:sys_enter_|^" + GROUP + ":", "", event).replace("raw_syscalls:sys_enter",
                                                                                  "all system calls")
        if name == "task-clock":
            print(f"    {'CPU time':<26} {value * 1000 / requests:10.2f} us/req")
        else:
            print(f"    {name:<26} {value / requests:10.3f} /req")


def wrk_requests(output):
    found = re.search(r"(\d+) requests in", output)
    return int(found.group(1)) if found else 0


def wrk_argv(url, threads, connections, seconds):
    return loads.command(url, threads, connections, seconds, None, 10)[0]


def add_probes(binary):
    """Probes on libc's allocator and locks and on the binary's own functions; a
    symbol the binary lacks is skipped: after a restructuring names change, and
    the counts that remain still mean the same."""
    remove_probes()
    libc = re.search(r"libc\.so\.6 => (\S+)", subprocess.run(["ldd", binary], stdout=subprocess.PIPE,
                                                              text=True).stdout).group(1)
    events = [f"{GROUP}:{fn}" for fn in LIBC_PROBES if probe(["-x", libc, "-a", f"{GROUP}:{fn}={fn}"])]
    symbols = [line.split()[2] for line in subprocess.run(["nm", binary], stdout=subprocess.PIPE,
                                                          text=True).stdout.splitlines()
               if len(line.split()) == 3 and line.split()[1] in "tTwW" and ".cold" not in line]
    for name, pattern in OWN_PROBES.items():
        for i, symbol in enumerate([s for s in symbols if pattern in s][:4], 1):
            if probe(["-x", binary, "--no-demangle", "-a", f"{GROUP}:{name}_{i}={symbol}"]):
                events.append(f"{GROUP}:{name}_{i}")
    return events


def probe(argv):
    return subprocess.run(["perf", "probe", "-q", *argv], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def remove_probes():
    probe(["-d", f"{GROUP}:*"])


def perf_script(bench, data):
    out = os.path.join(bench.work, "script.txt")
    with open(out, "w") as f:
        subprocess.run(["perf", "script", "-i", data, "-F", "ip,sym", "--no-inline"], stdout=f,
                       stderr=subprocess.DEVNULL)
    return out


def full_speed(bench, server, events):
    for p in PATHS:
        loads.wrk(server.url(p), 2, 64, 1)  # warm-up
        for threads, connections in ((2, 64), (1, 1)):
            counts, output = count_during(bench, events, server.pid,
                                          wrk_argv(server.url(p), threads, connections, bench.args.seconds))
            requests = wrk_requests(output)
            print(f"== {p}, full speed, wrk -t{threads} -c{connections} -d{bench.args.seconds:.0f}s: {requests} "
                  f"requests")
            print_per_request(counts, max(requests, 1))


def under_probes(bench, server, events):
    for p in PATHS:
        counts, output = count_during(bench, ",".join(events), server.pid,
                                      wrk_argv(server.url(p), 2, 64, bench.args.seconds))
        requests = int(counts.get(f"{GROUP}:handle_request", 0)) or wrk_requests(output)
        print(f"== {p}, under probes (slowed), wrk -t2 -c64 -d{bench.args.seconds:.0f}s: {requests} requests")
        print_per_request(counts, max(requests, 1))


def profiles(bench, server, events):
    seconds = bench.args.seconds
    data = os.path.join(bench.work, "perf.data")
    for p in PATHS:
        load = loads.start(bench.processes, server.url(p), 2, 64, seconds + 2)
        time.sleep(1)
        subprocess.run(["perf", "record", "-q", "-F", "499", "--call-graph", "dwarf,16384", "-p", str(server.pid),
                        "-o", data, "--", "sleep", str(seconds)], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        print(f"== {p}, CPU profile under wrk -t2 -c64 ({loads.finish(bench.processes, load)['rps']:.0f} req/s "
              f"while sampled)")
        profile.cpu(perf_script(bench, data))
        # A few sequential requests, each call recorded with its stack; the pause
        # lets perf write the stacks out before its buffer overflows.
        count, pause = (20, 200) if p.startswith("/api/search") else (200, 5)
        for fn in ("malloc", "pthread_mutex_lock"):
            if f"{GROUP}:{fn}" not in events:
                continue
            client = [sys.executable, clients.__file__, "keepalive",
                      json.dumps({"port": server.port, "path": p, "count": count, "pause_ms": pause})]
            subprocess.run(["perf", "record", "-q", "-e", f"{GROUP}:{fn}", "--call-graph", "dwarf,8192", "-m", "4096",
                            "-p", str(server.pid), "-o", data, "--", *client], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            print(f"== {p}, where the {fn} calls of {count} sequential requests come from")
            stats = subprocess.run(["perf", "report", "-i", data, "--stats"], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True).stdout
            lost = [line.split()[-1] for line in stats.splitlines() if "LOST" in line and line.split()[-1] != "0"]
            if lost:
                print(f"    (perf lost {lost[0]} records: the figures below are too low)")
            profile.sites(perf_script(bench, data), count)


def run(bench):
    lib = library(bench.data, 10_000)
    bench.header("what one light answer costs, counted")
    stat_events = syscall_events()
    try:
        for build in bench.builds:
            server = bench.service(build, lib)
            print(f"\n=== {build.label}: {build.binary} (pid {server.pid})")
            full_speed(bench, server, stat_events)
            events = add_probes(build.binary)
            if events:
                under_probes(bench, server, events)
            else:
                print("== no probes could be added (perf probe needs root and uprobes): part 2 left out")
            if not bench.args.no_profile:
                profiles(bench, server, events)
            remove_probes()
            bench.processes.stop(server)
    finally:
        remove_probes()
