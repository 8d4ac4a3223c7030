#!/usr/bin/env python3
"""Start-up of the service against the plain directory walks, in alternating rounds.

    python3 bench/startup_rounds.py --lib DIR [--lib DIR ...] --service NAME=BINARY [...]
        [--cpus 11,12] [--warm 5] [--cold 3] --work DIR

For each library, warm rounds and then cold ones. A round runs every contender
once, the order turning by one from round to round, all pinned to --cpus:
`find DIR -type f -printf '%s %T@\\n'` (a sequential walk that reads each file's
status), `fdfind -u -t f . DIR` (a parallel walk that reads no status), and each
service from its start to its start line. A cold run follows `sync` and
`echo 3 > /proc/sys/vm/drop_caches` (root only): every contender of a round
starts from the same empty caches. Warm rounds follow one untimed run of each.

A service runs through a link of a name of its own in a directory of its own
under --work, on a free port, and is stopped by its pid once its start line is
out. Printed: each run's seconds, then per library and cache state the median
of each contender, and the medians of the ratios within one round, to find
(warm) or to fdfind (cold) and to the first service.
"""
import argparse
import os
import socket
import statistics
import subprocess
import sys
import time

START_LINE = "启动 Web 服务器"
RUN_LIMIT_S = 600  # a cold start of five million files takes under a minute


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def pinned(cpus, argv):
    return ["taskset", "-c", cpus] + argv


def time_command(cpus, argv):
    started = time.monotonic()
    subprocess.run(pinned(cpus, argv), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                   timeout=RUN_LIMIT_S)
    return time.monotonic() - started


def time_service(cpus, name, binary, lib, work):
    home = os.path.join(work, f"cwd-{name}")
    os.makedirs(home, exist_ok=True)
    link = os.path.join(home, f"ql-startup-{name}")
    if not os.path.lexists(link):
        os.symlink(binary, link)
    started = time.monotonic()
    child = subprocess.Popen(pinned(cpus, [link, f"SCAN_DIRS={lib}", f"PORT={free_port()}"]), cwd=home,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    seen = []
    try:
        for raw in child.stdout:
            line = raw.decode(errors="replace").rstrip("\n")
            if START_LINE in line:
                return time.monotonic() - started
            seen.append(line)
            if time.monotonic() - started > RUN_LIMIT_S:
                break
        sys.exit(f"{name} gave no start line; it printed:\n" + "\n".join(seen[-10:]))
    finally:
        child.kill()
        child.wait()


def count_files(lib):
    return sum(len(files) for _, _, files in os.walk(lib))


def main():
    a = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    a.add_argument("--lib", action="append", required=True)
    a.add_argument("--service", action="append", required=True, help="NAME=BINARY")
    a.add_argument("--cpus", default="11,12")
    a.add_argument("--warm", type=int, default=5)
    a.add_argument("--cold", type=int, default=3)
    a.add_argument("--work", required=True)
    args = a.parse_args()
    services = [s.split("=", 1) for s in args.service]
    if args.cold and os.geteuid() != 0:
        sys.exit("cold rounds drop the caches, which takes root; give --cold 0")

    def contenders(lib):
        runs = [("find", lambda: time_command(args.cpus, ["find", lib, "-type", "f", "-printf", "%s %T@\n"])),
                ("fdfind", lambda: time_command(args.cpus, ["fdfind", "-u", "-t", "f", ".", lib]))]
        for name, binary in services:
            runs.append((name, lambda n=name, b=binary: time_service(args.cpus, n, b, lib, args.work)))
        return runs

    ncpus = len(set(expand(args.cpus)))
    for lib in args.lib:
        print(f"\n== {lib}: {count_files(lib)} files; cores {args.cpus} ({ncpus} of {os.cpu_count()}); "
              f"load {open('/proc/loadavg').read().split()[0]}", flush=True)
        runs = contenders(lib)
        tables = {}
        for phase, rounds in (("warm", args.warm), ("cold", args.cold)):
            if rounds == 0:
                continue
            if phase == "warm":
                for _, run in runs:
                    run()
            times = {name: [] for name, _ in runs}
            for r in range(rounds):
                turn = runs[r % len(runs):] + runs[:r % len(runs)]
                for name, run in turn:
                    if phase == "cold":
                        drop_caches()
                    times[name].append(run())
                print(f"{phase} round {r + 1}: " + "  ".join(f"{n} {times[n][-1]:.2f}" for n, _ in runs),
                      flush=True)
            tables[phase] = times
        print_table(lib, tables, [name for name, _ in services])


def expand(cpus):
    for part in cpus.split(","):
        lo, _, hi = part.partition("-")
        yield from range(int(lo), int(hi or lo) + 1)


def ratio(times, name, reference):
    per_round = [t / r for t, r in zip(times[name], times[reference])]
    return f"{statistics.median(per_round):.2f}x ({min(per_round):.2f}-{max(per_round):.2f})"


def print_table(lib, tables, services):
    for phase, times in tables.items():
        floor = "find" if phase == "warm" else "fdfind"
        first = services[0]
        print(f"-- {lib}, {phase}, {len(times[first])} rounds: seconds to the start line (walks: to their end)")
        print(f"{'':<10}{'median':>8}{'min-max':>14}   {'ratio to ' + floor:<24}{'ratio to ' + first}")
        for name, runs in times.items():
            spread = f"{min(runs):.2f}-{max(runs):.2f}"
            to_floor = ratio(times, name, floor) if name != floor else "-"
            to_first = ratio(times, name, first) if name in services and name != first else "-"
            print(f"{name:<10}{statistics.median(runs):>8.2f}{spread:>14}   {to_floor:<24}{to_first}")


if __name__ == "__main__":
    main()
