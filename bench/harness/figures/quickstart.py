"""The quick start on a clean build: scripts/start.sh in a fresh copy of the source to the start line.

The copy has no build directory and ccache is off, so every object is
compiled; the packages are taken as installed. It runs pinned to the server
cores (the build sees only them). Besides the wall-clock time, the CPU time of
start.sh and of everything it waited for (the build), which other work on a
shared machine disturbs far less. SOURCE is a git revision (default HEAD) or a
directory, copied as it is."""
import os
import subprocess
import threading
import time

from ..builds import REPO, revision_of
from ..machine import TICKS, proc_stat
from ..servers import BenchFailure
from ..tables import Table

ROUNDS = 1
BUILDS = (0, 0)
START_LINE = "启动 Web 服务器"
BUILD_LIMIT_S = 3600


def options(p):
    p.add_argument("source", nargs="?", default="HEAD", help="git revision or source directory (default HEAD)")


def copy_source(source, into):
    os.makedirs(into)
    if os.path.isdir(source):
        tar = subprocess.Popen(["tar", "--exclude=./build*", "--exclude=./.git", "-C", source, "-cf", "-", "."],
                               stdout=subprocess.PIPE)
    else:
        sha = revision_of(source)
        if not sha:
            raise BenchFailure(f"{source} is neither a directory nor a revision")
        tar = subprocess.Popen(["git", "-C", REPO, "archive", sha], stdout=subprocess.PIPE)
    subprocess.run(["tar", "-x", "-C", into], stdin=tar.stdout, check=True)
    tar.wait()


def once(bench, r):
    src = os.path.join(bench.work, f"src-{r}")
    copy_source(bench.args.source, src)
    library = os.path.join(bench.work, "library")
    os.makedirs(library, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.endswith("_COMPILER_LAUNCHER")}
    env["CCACHE_DISABLE"] = "1"
    started = time.monotonic()
    popen, _ = bench.processes.spawn([os.path.join(src, "scripts", "start.sh"), f"SCAN_DIRS={library}",
                                      f"PORT={bench.processes.free_port()}"], f"start-{r}", env=env,
                                     stdout=subprocess.PIPE, quiet=True)
    limit = threading.Timer(BUILD_LIMIT_S, popen.kill)
    limit.start()
    lines = 0
    for raw in popen.stdout:
        lines += 1
        if START_LINE.encode() in raw:
            break
    else:
        raise BenchFailure(f"start.sh ended without the start line (status {popen.wait()})")
    limit.cancel()
    wall = time.monotonic() - started
    # start.sh ends in exec: the service's process holds the CPU times of every
    # child that start.sh and the build waited for (utime stime cutime cstime).
    cpu = sum(int(v) for v in proc_stat(popen.pid)[11:15]) / TICKS
    bench.processes.stop(popen)
    return wall, cpu, lines - 1


def run(bench):
    bench.header(f"quick start of {bench.args.source} from a clean copy, ccache off")
    table = Table("round", "wall s", "CPU s", "lines before the start line")
    for r in range(bench.rounds):
        table.add(r + 1, *once(bench, r))
    table.print(f"scripts/start.sh to the start line on {len(bench.server_cores)} cores")
