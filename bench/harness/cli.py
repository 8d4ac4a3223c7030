"""bench/run FIGURE [options] BUILD [BASE_BUILD]: the figures, one subcommand each.

Every figure takes its builds the one way builds.py describes, starts its
servers as servers.py does (on the server cores, through a link of a name of
their own, on free loopback ports, stopped by pid), runs its clients where
the harness itself runs (the client cores), checks that the cores are quiet
before and after, alternates its rounds between the contenders and prints
its tables (tables.py)."""
import argparse
import importlib
import os
import shutil
import signal
import sys
import tempfile

from . import builds
from .machine import Cores, busy, load_average
from .servers import BenchFailure, Processes

FIGURES = ["scan", "search", "scale", "startup", "quickstart", "thumbnails", "png", "large", "storm", "files",
           "light", "load", "watch", "costs", "suites", "hostile"]
LABELS = ["service", "base"]
QUIET_WAIT_S = 30  # how long the cores may take to calm down before the first round


class Bench:
    """What one run of a figure shares: options, cores, builds, processes, directories."""

    def __init__(self, args):
        self.args = args
        self.server_cores, self.client_cores = Cores(args.server_cpus), Cores(args.client_cpus)
        self.build_cores = Cores(args.build_cpus or args.server_cpus)
        os.sched_setaffinity(0, self.client_cores.ids)  # the harness and every client it starts
        self.data = os.path.abspath(args.data)
        os.makedirs(self.data, exist_ok=True)
        self.work = tempfile.mkdtemp(prefix=f"ql-bench-{args.figure}-")
        self.processes = Processes(self.work, self.server_cores, args.start_timeout, args.ports)
        self.builds = [builds.resolve(given, label, args.cache, self.build_cores)
                       for given, label in zip(args.builds, LABELS)]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.processes.close()
        shutil.rmtree(self.work, ignore_errors=True)

    @property
    def rounds(self):
        return self.args.rounds

    def header(self, what):
        print(f"== {self.args.figure}: {what}")
        print(f"== servers on cores {self.server_cores}, clients on {self.client_cores}; {self.rounds} rounds; "
              f"{os.cpu_count()} processors ({cpu_model()})")
        for build in self.builds:
            print(f"   {build.describe()}")
        self.quiet()

    def quiet(self):
        """Waits a while for the cores to calm down; says so when they do not."""
        cores = Cores(f"{self.server_cores},{self.client_cores}")
        for _ in range(QUIET_WAIT_S):
            share, line = busy(cores)
            if share <= self.args.quiet_limit:
                break
        print(f"== before the rounds: {line}" + ("" if share <= self.args.quiet_limit else
                                                 f"  !! above {self.args.quiet_limit:.0f}%: figures disturbed"),
              flush=True)

    def noise(self, label):
        print(f"== {label}: {busy(Cores(f'{self.server_cores},{self.client_cores}'))[1]}", flush=True)

    def service(self, build, scan_dirs, **options):
        return self.processes.service(build, scan_dirs, **options)


def cpu_model():
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "unknown processor"


def common_options(p, module):
    env = os.environ.get
    p.add_argument("--server-cpus", default=env("QL_BENCH_SERVER_CPUS", "11,12"),
                   help="cores of the servers under test and of in-process runs (default %(default)s, "
                        "two as on the smallest machine served)")
    p.add_argument("--client-cpus", default=env("QL_BENCH_CLIENT_CPUS", "13,14"),
                   help="cores of the harness and its clients (default %(default)s)")
    p.add_argument("--build-cpus", default=env("QL_BENCH_BUILD_CPUS"), help="cores of builds (default: the server's)")
    p.add_argument("--rounds", type=int, default=module.ROUNDS, help="rounds (default %(default)s)")
    p.add_argument("--data", default=env("QL_BENCH_DATA", "/tmp/ql-bench"),
                   help="generated libraries and pictures, kept for later runs (default %(default)s)")
    p.add_argument("--cache", default=builds.default_cache(), help="builds of revisions (default %(default)s)")
    p.add_argument("--ports", default=env("QL_BENCH_PORTS"), help="a range of ports to take servers' ports from "
                                                                   "(LOW-HIGH; default: any free one)")
    p.add_argument("--start-timeout", type=float, default=getattr(module, "START_TIMEOUT_S", 120),
                   help="seconds a server may take to serve (default %(default)s)")
    p.add_argument("--quiet-limit", type=float, default=10, help="busy share of the cores, in %%, above which "
                                                                 "the figures are marked disturbed (default 10)")
    low, high = getattr(module, "BUILDS", (1, 2))
    p.set_defaults(builds_allowed=(low, high), builds=[])
    if high == 0:
        return
    p.add_argument("builds", nargs="+" if low else "*", metavar="BUILD",
                   help="build tree, installed prefix, binary or git revision" +
                        (", then the base build to compare with" if high > 1 else ""))


def parser():
    top = argparse.ArgumentParser(prog="bench/run", description=__doc__.splitlines()[0])
    sub = top.add_subparsers(dest="figure", required=True, metavar="FIGURE")
    modules = {}
    for name in FIGURES:
        module = modules[name] = importlib.import_module(f"harness.figures.{name}")
        p = sub.add_parser(name, help=module.__doc__.splitlines()[0], description=module.__doc__,
                           formatter_class=argparse.RawDescriptionHelpFormatter)
        module.options(p)
        common_options(p, module)
    return top, modules


def main():
    top, modules = parser()
    args = top.parse_args()
    low, high = args.builds_allowed
    if not low <= len(args.builds) <= high:
        top.error(f"{args.figure} takes {low} to {high} builds")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))  # so that the cleanup runs
    try:
        with Bench(args) as bench:
            modules[args.figure].run(bench)
            bench.noise("after the rounds")
    except (BenchFailure, builds.BuildError) as error:
        sys.exit(f"bench/run {args.figure}: {error}")
    print(f"== done; load {load_average()}")
