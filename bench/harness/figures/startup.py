"""Start-up to the start line beside find -printf and fdfind, warm and cold, at 1M and 5M files.

For each library, warm rounds and then cold ones. A round runs every
contender once, the order turning, all pinned to the server cores:
`find DIR -type f -printf '%s %T@\\n'` (a sequential walk that reads each
file's status), `fdfind -u -t f . DIR` (a parallel walk that reads no
status), and each build from its start to its start line. A cold run follows
`sync` and `echo 3 > /proc/sys/vm/drop_caches` (root only; it disturbs
everything else the machine runs): every contender of a round starts from
the same empty caches. Warm rounds follow one untimed run of each. Printed:
each run's seconds, then per library and cache state the medians and the
medians of the ratios within one round, to find (warm) or to fdfind (cold)
and to the first build."""
import os
import subprocess
import time

from ..data import SCALE_LIBRARIES
from ..servers import BenchFailure
from ..tables import Table, median, ratio_text, turn

ROUNDS = 5  # warm rounds
START_LINE = "启动 Web 服务器"
RUN_LIMIT_S = 600  # a cold start of five million files takes under a minute


def options(p):
    p.add_argument("--library", action="append", help=f"a library (default: {' '.join(SCALE_LIBRARIES)})")
    p.add_argument("--cold", type=int, default=3, help="cold rounds (default %(default)s; 0 leaves them out)")


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def time_walk(bench, argv):
    started = time.monotonic()
    subprocess.run(bench.server_cores.pin(argv), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                   timeout=RUN_LIMIT_S)
    return time.monotonic() - started


def time_service(bench, build, lib):
    """Seconds from the start to the start line; the service is stopped by pid then."""
    home, link = bench.processes.link(build, build.label)
    started = time.monotonic()
    popen, _ = bench.processes.spawn([link, f"SCAN_DIRS={lib}", f"PORT={bench.processes.free_port()}"], build.label,
                                     cwd=home, stdout=subprocess.PIPE, quiet=True)
    try:
        seen = []
        for raw in popen.stdout:
            line = raw.decode(errors="replace").rstrip("\n")
            if START_LINE in line:
                return time.monotonic() - started
            seen.append(line)
            if time.monotonic() - started > RUN_LIMIT_S:
                break
        raise BenchFailure(f"{build.label} gave no start line; it printed:\n" + "\n".join(seen[-10:]))
    finally:
        bench.processes.stop(popen)


def run(bench):
    libraries = bench.args.library or SCALE_LIBRARIES
    if bench.args.cold and os.geteuid() != 0:
        raise BenchFailure("cold rounds drop the caches, which takes root; give --cold 0")
    bench.header("start-up to the start line beside find and fdfind")
    for lib in libraries:
        runs = {"find": lambda lib=lib: time_walk(bench, ["find", lib, "-type", "f", "-printf", r"%s %T@\n"]),
                "fdfind": lambda lib=lib: time_walk(bench, ["fdfind", "-u", "-t", "f", ".", lib])}
        for build in bench.builds:
            runs[build.label] = lambda b=build, lib=lib: time_service(bench, b, lib)
        print(f"\n== {lib}: {sum(len(files) for _, _, files in os.walk(lib))} files", flush=True)
        for phase, rounds in (("warm", bench.rounds), ("cold", bench.args.cold)):
            if rounds:
                report(bench, lib, phase, measure(runs, phase, rounds))


def measure(runs, phase, rounds):
    if phase == "warm":
        for run_ in runs.values():
            run_()
    times = {name: [] for name in runs}
    for r in range(rounds):
        for name in turn(runs, r):
            if phase == "cold":
                drop_caches()
            times[name].append(runs[name]())
        print(f"{phase} round {r + 1}: " + "  ".join(f"{n} {times[n][-1]:.2f}" for n in runs), flush=True)
    return times


def report(bench, lib, phase, times):
    floor, first = ("find" if phase == "warm" else "fdfind"), bench.builds[0].label
    builds = [b.label for b in bench.builds]
    table = Table("", "median s", "min-max", f"ratio to {floor}", f"ratio to {first}")
    for name, runs in times.items():
        to_floor = ratio_text([t / f for t, f in zip(runs, times[floor])]) if name != floor else "-"
        to_first = ratio_text([t / f for t, f in zip(runs, times[first])]) if name in builds[1:] else "-"
        table.add(name, median(runs), f"{min(runs):.2f}-{max(runs):.2f}", to_floor, to_first)
    table.print(f"{lib}, {phase}, {len(times[first])} rounds: seconds to the start line (walks: to their end)")
