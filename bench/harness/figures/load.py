"""Holding up under load: light requests under a thumbnail load, and under a flood of idle connections.

  thumbnails  16 connections of continuous /thumb requests on 12-megapixel
              photographs (wrk -t2 -c16); meanwhile /api/config and
              /api/search?q=img over a 100,000-record library are probed, a
              fresh connection a request. The probes' latency, the thumbnail
              throughput (alone, then while probed) and the peak resident size;
              the same probes without the load first, for the latency the
              machine itself allows
  flood       2,000 idle connections against a descriptor limit of 1,024, soft
              and hard, held as opened ("held") or reopened as soon as the
              server closes one ("reopened", a harsher flood); meanwhile
              /api/config is probed and a file is created in the library: the
              probe's latency and failures and how long the new file took to
              show up in /api/search
Each round starts each build afresh for each."""
import os
import shutil
import time
import urllib.request

from .. import clients, loads
from ..data import library
from ..machine import status_kb
from ..pictures import camera_photos
from ..tables import Table, median, turn

ROUNDS = 3
PARTS = ["thumbnails", "flood"]
PHOTOS = 16  # one per thumbnail connection
LIBRARY_FILES = 100_000
FLOOD, NOFILE = 2000, 1024
REFERENCE_S = 8  # the probes alone, before each thumbnail load
PROBES = ["/api/config", "/api/search?q=img"]


def options(p):
    p.add_argument("--part", action="append", choices=PARTS, help="the parts to run (default: both)")
    p.add_argument("--seconds", type=float, default=20, help="length of each load (default %(default)s)")


def probes(bench, server, seconds):
    running = [clients.spawn(bench.processes, "probe", port=server.port, path=p, seconds=seconds) for p in PROBES]
    return [clients.collect(bench.processes, c) for c in running]


def thumbnail_load(bench, build, lib, photos, rows):
    server = bench.service(build, [lib, photos])
    paths = [f"/thumb/1/photo_{i:03d}.jpg" for i in range(PHOTOS)]
    for p in paths:
        urllib.request.urlopen(server.url(p), timeout=60).read()
    seconds = bench.args.seconds
    calm = probes(bench, server, REFERENCE_S)
    alone = loads.wrk(server.url(), 2, 16, seconds, server, paths=paths)
    load = loads.start(bench.processes, server.url(), 2, 16, seconds, paths)
    time.sleep(2)
    loaded = probes(bench, server, seconds - 4)
    probed = loads.finish(bench.processes, load)["rps"]
    row = {"/thumb req/s alone": alone["rps"], "/thumb req/s while probed": probed,
           "peak resident MB": status_kb(server.pid, "VmHWM") / 1024}
    for path, quiet, busy in zip(PROBES, calm, loaded):
        for state, figures in (("no load", quiet), ("loaded", busy)):
            row.update({f"{path} {p} ms, {state}": figures.get(p) for p in clients.PROBE_PERCENTILES})
            row.update({f"{path} {k}, {state}": figures[k] for k in ("requests", "failures")})
    rows.setdefault(build.label, []).append(row)
    bench.processes.stop(server)


def found_after(server, stem, limit):
    created = time.monotonic()
    while time.monotonic() - created < limit:
        try:
            with urllib.request.urlopen(server.url(f"/api/search?q={stem}"), timeout=2) as answer:
                if b'"total":1' in answer.read():
                    return time.monotonic() - created
        except OSError:
            pass
        time.sleep(0.5)
    return None


def idle_flood(bench, build, folder, photo, mode, r, rows):
    server = bench.service(build, folder, wrapper=["prlimit", f"--nofile={NOFILE}:{NOFILE}", "--"])
    seconds = bench.args.seconds
    flood = clients.spawn(bench.processes, "flood", port=server.port, count=FLOOD, seconds=seconds + 6,
                          reopen=mode == "reopened")
    time.sleep(2)
    probe = clients.spawn(bench.processes, "probe", port=server.port, path="/api/config", seconds=seconds)
    time.sleep(2)
    stem = f"created-during-flood-{r}-{mode}-{build.label}"
    shutil.copy(photo, os.path.join(folder, f"{stem}.jpg"))
    found = found_after(server, stem, seconds)
    light, held = clients.collect(bench.processes, probe), clients.collect(bench.processes, flood)
    rows.setdefault((build.label, mode), []).append({**light, "found": found, **held})
    bench.processes.stop(server)


def run(bench):
    parts = bench.args.part or PARTS
    photos = camera_photos(bench.data, PHOTOS)
    lib = library(bench.data, LIBRARY_FILES)
    bench.header(f"under load ({', '.join(parts)}), {bench.args.seconds:.0f} s loads")
    if "thumbnails" in parts:
        rows = {}
        for r in range(bench.rounds):
            for build in turn(bench.builds, r):
                thumbnail_load(bench, build, lib, photos, rows)
            bench.noise(f"thumbnails round {r + 1}")
        keys = list(next(iter(rows.values()))[0])
        table = Table("", *rows)
        for key in keys:
            table.add(key, *[median(row[key] for row in runs) for runs in rows.values()])
        table.print(f"{PHOTOS} connections of /thumb, probes on a {LIBRARY_FILES}-record library; medians over "
                    f"{bench.rounds} rounds")
    if "flood" in parts:
        folder = os.path.join(bench.work, "flood-library")
        os.makedirs(folder)
        rows = {}
        for r in range(bench.rounds):
            for mode in ("held", "reopened"):
                for build in turn(bench.builds, r):
                    idle_flood(bench, build, folder, os.path.join(photos, "photo_000.jpg"), mode, r, rows)
            bench.noise(f"flood round {r + 1}")
        table = Table("build", "flood", *[f"/api/config {p} ms" for p in clients.PROBE_PERCENTILES], "failures",
                      "of requests", "new file found after s", "open at the end", "closed by the server",
                      "failed connects")
        for (label, mode), runs in rows.items():
            table.add(label, mode, *[median(run_.get(k) for run_ in runs) for k in
                                     (*clients.PROBE_PERCENTILES, "failures", "requests", "found", "open",
                                      "closed_by_server", "failed_connects")])
        table.print(f"{FLOOD} idle connections against a descriptor limit of {NOFILE}; medians over "
                    f"{bench.rounds} rounds (a file not found within the load counts as none)")
