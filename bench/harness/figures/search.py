"""Search: /api/search against the same work in process, filtered listings, and the search in process.

  http     over 1,000,000 records: per query (scan1, about 1% of the names;
           img, about 10%; the empty query), the medians of the same request
           done in process by bin/search_inprocess_main (search; search + the
           answer's data; + the serialised envelope) beside /api/search over
           one keep-alive connection (wrk -t1 -c1: p50 and requests/s) and
           with a fresh connection a request (50 of them), and the ratios
           HTTP / in process (the target: at most 1.5)
  filters  over 100,000 records: the p50 of filtered listings (format, size,
           date, all three; no query) beside a substring query, through HTTP
  bench    bin/search_bench (Google Benchmark) over 1,000,000 synthetic
           records in process: searches, filtered listings and snapshots,
           against the floor of one memmem pass over all names
Each round starts each build afresh; in-process runs are on the server cores."""
import json
import re
import urllib.parse
import urllib.request

from .. import clients
from ..data import library
from ..loads import wrk
from ..machine import timed
from ..tables import Rounds, Table, median, ratio_text, turn

ROUNDS = 3
START_TIMEOUT_S = 900  # a million files are scanned before the service serves
PARTS = ["http", "filters", "bench"]
HTTP_QUERIES = ["scan1", "img", ""]
FRESH_REQUESTS = 50
# Generated files are 0 to 64 bytes, modified over the ten years before late 2023.
SIZE, DATE, FMT = "size_min=0.01&size_max=0.05&size_unit=kb", "date_start=2016-01-01&date_end=2021-12-31", \
    "fmt=jpg&fmt=png"
FILTERS = [("substring", "q=scan1"), ("format", FMT), ("size", SIZE), ("date", DATE),
           ("format+size+date", f"{FMT}&{SIZE}&{DATE}")]


def options(p):
    p.add_argument("--part", action="append", choices=PARTS, help="the parts to run (default: all)")
    p.add_argument("--seconds", type=float, help="length of each wrk run (default 10 in http, 5 in filters)")
    p.add_argument("--repeats", type=int, default=50, help="in-process runs per query, at the least")
    p.add_argument("--files", type=int, default=1_000_000, help="records of the http part")
    p.add_argument("--filter-files", type=int, default=100_000, help="records of the filters part")


def run(bench):
    parts = bench.args.part or PARTS
    bench.header(f"search ({', '.join(parts)})")
    for part in parts:
        {"http": http_part, "filters": filters_part, "bench": bench_part}[part](bench)


def search_path(query):
    return "/api/search" + (f"?{query}" if query else "")


def answer_total(server, path):
    with urllib.request.urlopen(server.url(path), timeout=60) as answer:
        body = answer.read()
    return json.loads(body)["data"]["total"], len(body)


def http_part(bench):
    lib = library(bench.data, bench.args.files)
    helpers = {b.label: b.helper("search_inprocess_main") for b in bench.builds}
    seconds = bench.args.seconds or 10
    rows, checks = Rounds(), Table("build", "query", "total in process", "over HTTP", "bytes in process",
                                   "over HTTP")
    for r in range(bench.rounds):
        for build in turn(bench.builds, r):
            run_ = timed(bench.server_cores.pin([helpers[build.label], lib, bench.args.repeats, seconds,
                                                 *HTTP_QUERIES]))
            inproc = {m["query"]: m for m in map(stage_figures, run_.output.splitlines()) if m}
            if r == 0:
                for line in run_.output.splitlines():
                    if not line.startswith("query="):
                        print(f"   {build.label} in process: {line}")
            server = bench.service(build, lib)
            for q in HTTP_QUERIES:
                path = search_path(f"q={urllib.parse.quote(q)}" if q else "")
                if r == 0:
                    total, size = answer_total(server, path)
                    checks.add(build.label, q or "(empty)", inproc[q]["total"], total, inproc[q]["body_bytes"], size)
                w = wrk(server.url(path), 1, 1, seconds, server)
                fresh = clients.run(bench.processes, "probe", port=server.port, path=path, count=FRESH_REQUESTS,
                                    pause_ms=0)
                rows.record(q or "(empty)", r, build.label, search=inproc[q]["search_ms"], data=inproc[q]["data_ms"],
                            body=inproc[q]["body_ms"], wrk=w["p50_ms"], rps=w["rps"], fresh=fresh["p50"],
                            to_data=w["p50_ms"] / inproc[q]["data_ms"], to_search=w["p50_ms"] / inproc[q]["search_ms"])
            bench.processes.stop(server)
        bench.noise(f"http round {r + 1}")
    checks.print(f"{bench.args.files} records: matches and answer bytes")
    table = Table("query", "build", "search ms", "+data", "+body", "HTTP p50 (wrk -c1)", "req/s", "fresh conn.",
                  "HTTP / data", "HTTP / search")
    for q, by_build in rows.data.items():
        for label in by_build:
            m = {k: median(rows.values(q, label, k)) for k in ("search", "data", "body", "wrk", "rps", "fresh",
                                                               "to_data", "to_search")}
            table.add(q, label, m["search"], m["data"], m["body"], m["wrk"], m["rps"], m["fresh"], m["to_data"],
                      m["to_search"])
    table.print(f"median ms over {bench.rounds} rounds; in process at least {bench.args.repeats} runs and "
                f"{seconds:.0f} s; HTTP / in process: the target is at most 1.5")


def stage_figures(line):
    if not line.startswith("query="):
        return None
    query = re.match(r'query="(.*)"', line).group(1)
    fields = dict(f.split("=", 1) for f in line[len(f'query="{query}" '):].split())
    return {"query": query, **{k: float(v) if "." in v else int(v) for k, v in fields.items()}}


def filters_part(bench):
    lib = library(bench.data, bench.args.filter_files)
    seconds = bench.args.seconds or 5
    rows = Rounds()
    totals = {}
    for r in range(bench.rounds):
        for build in turn(bench.builds, r):
            server = bench.service(build, lib)
            for name, query in FILTERS:
                totals.setdefault(name, answer_total(server, search_path(query))[0])
                w = wrk(server.url(search_path(query)), 1, 1, seconds, server)
                rows.record("filters", r, (build.label, name), p50=w["p50_ms"])
            bench.processes.stop(server)
        bench.noise(f"filters round {r + 1}")
    table = Table("request", "matches", *[f"{b.label} p50 ms" for b in bench.builds],
                  *[f"{b.label} x substring" for b in bench.builds])
    for name, _ in FILTERS:
        p50 = [median(rows.values("filters", (b.label, name), "p50")) for b in bench.builds]
        sub = [median(rows.values("filters", (b.label, "substring"), "p50")) for b in bench.builds]
        table.add(name, totals[name], *p50, *[f"x{p / s:.2f}" for p, s in zip(p50, sub)])
    table.print(f"filtered listings over {bench.args.filter_files} records: p50 (wrk -t1 -c1, "
                f"{seconds:.0f} s each), median over {bench.rounds} rounds")


def bench_part(bench):
    programs = {b.label: b.helper("search_bench") for b in bench.builds}
    times = {}  # (benchmark, build) -> [ms]
    for r in range(bench.rounds):
        for label in turn(programs, r):
            out = timed(bench.server_cores.pin([programs[label], "--benchmark_format=json"])).output
            for b in json.loads(out)["benchmarks"]:
                times.setdefault((b["name"], label), []).append(b["real_time"] * unit_ms(b["time_unit"]))
        bench.noise(f"search_bench round {r + 1}")
    names = list(dict.fromkeys(name for name, _ in times))
    labels = list(programs)
    table = Table("benchmark", *[f"{label} ms" for label in labels], *(["service / base"] if len(labels) > 1 else []))
    for name in names:
        cells = [median(times[(name, label)]) for label in labels]
        if len(labels) > 1:
            cells.append(ratio_text([a / b for a, b in zip(times[(name, "service")], times[(name, "base")])]))
        table.add(name, *cells)
    table.print(f"search_bench, median of {bench.rounds} runs")


def unit_ms(unit):
    return {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[unit]
