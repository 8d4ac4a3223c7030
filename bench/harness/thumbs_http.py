"""Thumbnails over HTTP one at a time, servers side by side: every server is
asked for the thumbnail of every picture on a keep-alive connection of its
own, the servers' order turning picture by picture. Per group of pictures:
the median time of a thumbnail, the server's CPU time per thumbnail, and the
median of the per-picture ratios to the reference server."""
import http.client
import os
import statistics
import time
from collections import defaultdict

from .machine import TICKS, cpu_ticks
from .servers import BenchFailure
from .tables import Table, turn


def fetch(conn, server, path):
    start = time.perf_counter()
    conn.request("GET", path, headers={"Host": "127.0.0.1"})
    answer = conn.getresponse()
    body = answer.read()
    elapsed = (time.perf_counter() - start) * 1000
    if answer.status != 200 or body[:2] != b"\xff\xd8":
        raise BenchFailure(f"{server.name} answered {answer.status} for {path}, not a thumbnail")
    return elapsed


def measure(servers, groups, rounds, reference, title):
    """SERVERS: the servers, the reference among them; GROUPS: {group: [(URL path, file)]}."""
    connections = {s.name: http.client.HTTPConnection("127.0.0.1", s.port, timeout=120) for s in servers}
    for s in servers:  # warm-up: the files in the page cache, the servers' first allocations
        for pictures in groups.values():
            fetch(connections[s.name], s, pictures[0][0])
    times, ratios, cpu = defaultdict(list), defaultdict(list), defaultdict(int)
    turns = 0
    for r in range(rounds):
        for group, pictures in groups.items():
            for path, _ in pictures:
                got = {}
                for s in turn(servers, turns):
                    before = cpu_ticks(s.pid)
                    got[s.name] = fetch(connections[s.name], s, path)
                    cpu[(group, s.name)] += cpu_ticks(s.pid) - before
                    times[(group, s.name)].append(got[s.name])
                turns += 1
                for s in servers:
                    ratios[(group, s.name)].append(got[s.name] / got[reference])
        print(f"   round {r + 1} done", flush=True)
    others = [s.name for s in servers if s.name != reference]
    table = Table("", "MB", *[f"{s.name} ms (CPU)" for s in servers], *[f"{n} / {reference}" for n in others])
    every = defaultdict(list)
    for group, pictures in groups.items():
        count = rounds * len(pictures)
        cells = [f"{statistics.median(times[(group, s.name)]):.1f} ({cpu[(group, s.name)] * 1000 / TICKS / count:.1f})"
                 for s in servers]
        for n in others:
            every[n] += ratios[(group, n)]
        table.add(group, os.path.getsize(pictures[0][1]) / 1e6, *cells,
                  *[f"{statistics.median(ratios[(group, n)]):.2f}x" for n in others])
    table.add("all", "", *[""] * len(servers), *[f"{statistics.median(every[n]):.2f}x" for n in others])
    table.print(f"{title}: median ms per thumbnail (CPU ms per thumbnail), {rounds} rounds; "
                f"ratio: median of per-picture ratios")
