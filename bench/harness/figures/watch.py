"""The directory watchers: from a file's creation to its appearance in /api/search, and idle CPU.

  latency  median over 20 files, created one by one after a random pause of up
           to a second (so that creations do not fall just after a polling
           pass every time), with the inotify watcher and with the polling one
  idle     CPU the idle service uses over 30 s with a 100,000-file library,
           under each watcher
The polling runs start the same binary with LD_PRELOAD of a tiny library
whose inotify_init1 fails (EMFILE), so that the service takes its own way to
the polling watcher, as on a system without inotify."""
import json
import os
import random
import subprocess
import time
import urllib.parse
import urllib.request

from ..data import library
from ..machine import cpu_seconds
from ..servers import BenchFailure
from ..tables import Table, median, turn

ROUNDS = 1
START_TIMEOUT_S = 600
LATENCY_FILES = 20
APPEAR_TIMEOUT_S = 10  # a file not searchable by then is a failure
ASK_EVERY_S = 0.005
NO_INOTIFY = r"""#include <cerrno>
extern "C" int inotify_init1(int) { errno = EMFILE; return -1; }
extern "C" int inotify_init(void) { errno = EMFILE; return -1; }
"""
WATCHERS = ["inotify", "polling"]


def options(p):
    p.add_argument("--idle-seconds", type=float, default=30, help="length of the idle measure (default %(default)s)")
    p.add_argument("--files", type=int, default=100_000, help="files of the idle library (default %(default)s)")


def no_inotify(bench):
    source, out = os.path.join(bench.work, "no_inotify.cpp"), os.path.join(bench.work, "no_inotify.so")
    open(source, "w").write(NO_INOTIFY)
    subprocess.run(["g++", "-shared", "-fPIC", "-O2", "-o", out, source], check=True)
    return out


def answer(server, path):
    with urllib.request.urlopen(server.url(path), timeout=5) as a:
        return json.load(a)["data"]


def latencies(bench, build, watcher, env):
    folder = os.path.join(bench.work, f"small-{build.label}-{watcher}")
    os.makedirs(folder, exist_ok=True)
    server = bench.service(build, folder, env=env)
    times = []
    rng = random.Random(1)  # every run the same pauses
    for i in range(LATENCY_FILES):
        time.sleep(rng.uniform(0, 1))
        name = f"latency{i:02d}{watcher[0]}{len(os.listdir(folder))}"
        begin = time.monotonic()
        with open(os.path.join(folder, name + ".jpg"), "wb") as f:
            f.write(b"x" * 100)
        while answer(server, f"/api/search?q={urllib.parse.quote(name)}")["total"] == 0:
            if time.monotonic() - begin > APPEAR_TIMEOUT_S:
                raise BenchFailure(f"{build.label}, {watcher}: {name} never appeared")
            time.sleep(ASK_EVERY_S)
        times.append((time.monotonic() - begin) * 1000)
    bench.processes.stop(server)
    return times


def idle(bench, build, lib, env):
    server = bench.service(build, lib, env=env)
    time.sleep(2)  # lets the start-up settle
    before = cpu_seconds(server.pid)
    time.sleep(bench.args.idle_seconds)
    used = cpu_seconds(server.pid) - before
    records = answer(server, "/api/stats")["images_count"]
    bench.processes.stop(server)
    return used, records


def run(bench):
    lib = library(bench.data, bench.args.files, image_ratio=0.8)
    envs = {"inotify": None, "polling": {**os.environ, "LD_PRELOAD": no_inotify(bench)}}
    bench.header("directory watchers: creation to search, idle CPU")
    lat, cpu = {}, {}
    for r in range(bench.rounds):
        for build in turn(bench.builds, r):
            for watcher in WATCHERS:
                lat.setdefault((build.label, watcher), []).extend(latencies(bench, build, watcher, envs[watcher]))
        for build in turn(bench.builds, r):
            for watcher in WATCHERS:
                cpu.setdefault((build.label, watcher), []).append(idle(bench, build, lib, envs[watcher]))
        bench.noise(f"round {r + 1}")
    table = Table("build", "watcher", "median ms", "min ms", "max ms", f"idle CPU s in {bench.args.idle_seconds:.0f} s",
                  "% of a core", "records")
    for key, times in lat.items():
        used = median(u for u, _ in cpu[key])
        table.add(*key, median(times), min(times), max(times), used, 100 * used / bench.args.idle_seconds,
                  cpu[key][0][1])
    table.print(f"creation to /api/search over {LATENCY_FILES} files a round; idle over {bench.args.files} files "
                f"(ratio 0.8 images)")
