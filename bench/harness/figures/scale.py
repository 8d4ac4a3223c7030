"""Searches and memory at millions of files, on libraries made by gen_scale_library.py.

For each library, round and build, one service at a time: its resident size
once it serves and the records it admitted; each query below sent one request
after another on one keep-alive connection (p50 and p99 of the time to the
whole answer); all of them in turn over 8 connections (wrk: requests/s), and
`20` alone over 8 connections. Both builds must give the same answer body to
every query: a difference is printed and fails the run. Last, the bytes a
record at the margin: the difference of the resident sizes of the two largest
libraries over the difference of their admitted records."""
import hashlib
import re
import urllib.request

from .. import clients
from ..data import SCALE_LIBRARIES
from ..loads import wrk
from ..machine import status_kb
from ..servers import BenchFailure
from ..tables import Rounds, Table, median, turn

ROUNDS = 2
START_TIMEOUT_S = 900
QUERIES = [("a", "q=a"), ("20", "q=20"), ("img", "q=img"), ("rare word (1 hit)", "q=kingfisher"),
           ("旅行", "q=%E6%97%85%E8%A1%8C"), ("no hit", "q=zzqxv"),
           ("formats + date range", "fmt=png&fmt=gif&fmt=webp&date_start=2016-01-01&date_end=2019-12-31"),
           ("empty query, page 1", ""), ("empty query, page 1000", "page=1000")]
ADMITTED = re.compile(r"^已加入搜索的图片数量: (\d+) ", re.M)


def options(p):
    p.add_argument("--library", action="append", help=f"a library (default: {' '.join(SCALE_LIBRARIES)})")
    p.add_argument("--requests", type=int, default=200, help="timed requests per query and round, after 5 untimed")
    p.add_argument("--seconds", type=float, default=10, help="length of each run over 8 connections")


def path_of(query):
    return "/api/search" + (f"?{query}" if query else "")


def measure(bench, build, lib, r, rows, bodies):
    server = bench.service(build, lib)
    admitted = ADMITTED.findall(open(server.log, errors="replace").read())
    rows.record(("memory", lib), r, build.label, rss_mb=status_kb(server.pid, "VmRSS") / 1024,
                records=int(admitted[-1]) if admitted else None)
    for name, query in QUERIES:
        with urllib.request.urlopen(server.url(path_of(query)), timeout=120) as answer:
            bodies.setdefault((lib, name), {})[build.label] = hashlib.sha256(answer.read()).hexdigest()
        figures = clients.run(bench.processes, "keepalive", port=server.port, path=path_of(query),
                              count=bench.args.requests, warmup=5)
        rows.record(("latency", lib, name), r, build.label, **figures)
    mix = [path_of(q) for _, q in QUERIES]
    for name, paths in (("all queries in turn", mix), ("20", [path_of("q=20")])):
        rows.record(("load", lib, name), r, build.label,
                    rps=wrk(server.url(), 1, 8, bench.args.seconds, server, paths=paths, timeout_s=30)["rps"])
    bench.processes.stop(server)


def run(bench):
    libraries = bench.args.library or SCALE_LIBRARIES
    bench.header(f"searches and memory over {', '.join(libraries)}; {bench.args.requests} requests per query")
    rows, bodies = Rounds(), {}
    for lib in libraries:
        for r in range(bench.rounds):
            for build in turn(bench.builds, r):
                measure(bench, build, lib, r, rows, bodies)
            bench.noise(f"{lib} round {r + 1}")
    differ = [f"{lib}: {name}" for (lib, name), digests in bodies.items() if len(set(digests.values())) > 1]
    labels = [b.label for b in bench.builds]
    for lib in libraries:
        table = Table("query", *[f"{label} {p}" for label in labels for p in ("p50", "p99")], "hits")
        for name, _ in QUERIES:
            test = ("latency", lib, name)
            table.add(name, *[median(rows.values(test, label, p)) for label in labels for p in ("p50_ms", "p99_ms")],
                      rows.values(test, labels[0], "total")[0])
        table.print(f"{lib}: ms to the whole answer, sequential keep-alive requests, median over rounds")
        load = Table("over 8 connections (wrk -t1 -c8)", *[f"{label} req/s" for label in labels])
        for name in ("all queries in turn", "20"):
            load.add(name, *[median(rows.values(("load", lib, name), label, "rps")) for label in labels])
        load.print()
    memory = Table("library", *[f"{label} MB" for label in labels], "records")
    for lib in libraries:
        memory.add(lib, *[median(rows.values(("memory", lib), label, "rss_mb")) for label in labels],
                   rows.values(("memory", lib), labels[0], "records")[0])
    memory.print("resident size once serving")
    if len(libraries) >= 2:
        small, large = libraries[-2:]
        margin = Table("build", f"bytes a record, ({large} - {small}) resident / admitted records")
        for label in labels:
            rs, rl = (median(rows.values(("memory", lib), label, "rss_mb")) * 2**20 for lib in (small, large))
            ns, nl = (rows.values(("memory", lib), label, "records")[0] for lib in (small, large))
            margin.add(label, (rl - rs) / (nl - ns) if ns and nl and nl != ns else None)
        margin.print()
    if differ:
        raise BenchFailure("the builds answer differently: " + "; ".join(differ))
