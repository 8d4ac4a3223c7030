"""A storm of large thumbnails: the memory it takes, and the fair share of a page of thumbnails meanwhile.

  memory      60 concurrent /thumb of one 43-megapixel progressive JPEG (7600 x
              5680, 4:2:0, about 11 MB, a camera's photograph): the resident size
              at start, its peak (VmHWM) and 10 s after the storm, and how many of
              the 60 got a thumbnail rather than the placeholder
  fair share  a page of 40 thumbnails of 12-megapixel camera photographs over
              6 connections from 127.0.0.2, alone, then while 20 connections from
              127.0.0.1 ask for the large picture's thumbnail again and again: the
              page's time and its slowest thumbnail; meanwhile /api/config is
              probed, a fresh connection a request, for the light requests' latency
Each round starts each build afresh for each of the two."""
import os
import time

from .. import clients
from ..machine import status_kb
from ..pictures import camera_photos, large_jpeg
from ..tables import Table, turn

ROUNDS = 3
BURST = 60
STORM_CONNECTIONS = 20
PAGE_CONNECTIONS = 6
PAGE_PICTURES = 40
SETTLE_S = 10
STORM_WARMUP_S = 3
PROBE_S = 8
LARGE_PATH = "/thumb/0/large.jpg"


def options(p):
    pass


def memory_storm(bench, build, dirs, table, r):
    server = bench.service(build, dirs)
    start = status_kb(server.pid, "VmRSS") / 1024
    outcome = clients.run(bench.processes, "burst", port=server.port, count=BURST, path=LARGE_PATH)
    peak = status_kb(server.pid, "VmHWM") / 1024
    time.sleep(SETTLE_S)
    settled = status_kb(server.pid, "VmRSS") / 1024
    table.add(r + 1, build.label, start, peak, peak - start, settled, settled - start, outcome["seconds"],
              outcome["thumbnails"], outcome["placeholders"], outcome["failures"])
    bench.processes.stop(server)


def fair_share(bench, build, dirs, page, table, r):
    server = bench.service(build, dirs)
    ask = dict(port=server.port, connections=PAGE_CONNECTIONS, paths=page, source="127.0.0.2")
    clients.run(bench.processes, "page", **ask)  # warm-up
    alone = clients.run(bench.processes, "page", **ask)
    storm = clients.spawn(bench.processes, "storm", port=server.port, connections=STORM_CONNECTIONS,
                          path=LARGE_PATH, seconds=600)
    time.sleep(STORM_WARMUP_S)
    probe = clients.spawn(bench.processes, "probe", port=server.port, path="/api/config", seconds=PROBE_S)
    loaded = clients.run(bench.processes, "page", **ask)
    light = clients.collect(bench.processes, probe)
    bench.processes.stop(storm)
    pages = [page_[k] for page_ in (alone, loaded) for k in ("seconds", "slowest", "median", "failures")]
    table.add(r + 1, build.label, *pages, *[light.get(p) for p in clients.PROBE_PERCENTILES], light["requests"],
              light["failures"])
    bench.processes.stop(server)


def run(bench):
    large = large_jpeg(bench.data)
    photos = camera_photos(bench.data, PAGE_PICTURES)
    dirs = [os.path.dirname(large), photos]
    page = [f"/thumb/1/photo_{i:03d}.jpg" for i in range(PAGE_PICTURES)]
    bench.header(f"thumbnail storm of a 43-megapixel progressive JPEG; a page of {PAGE_PICTURES} photographs "
                 "of 4000x3000")
    memory = Table("round", "build", "start MB", "peak MB", "+MB", f"after {SETTLE_S} s MB", "+MB", "storm s",
                   "thumbnails", "placeholders", "failures")
    fair = Table("round", "build", "page alone s", "slowest s", "median s", "not thumbnails", "under the storm s",
                 "slowest s", "median s", "not thumbnails", *[f"/api/config {p} ms" for p in clients.PROBE_PERCENTILES],
                 "requests", "failures")
    for r in range(bench.rounds):
        for build in turn(bench.builds, r):
            memory_storm(bench, build, dirs, memory, r)
        for build in turn(bench.builds, r):
            fair_share(bench, build, dirs, page, fair, r)
        bench.noise(f"round {r + 1}")
    memory.print(f"memory: {BURST} concurrent /thumb of the large picture")
    fair.print(f"fair share: the page over {PAGE_CONNECTIONS} connections from 127.0.0.2, alone and while "
               f"{STORM_CONNECTIONS} connections from 127.0.0.1 ask for the large picture")
