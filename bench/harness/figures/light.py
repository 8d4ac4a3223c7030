"""Light answers beside nginx: /api/config and /api/search?q=img under wrk -t2 -c64.

Over a generated 10,000-file library (about one file in ten matches img),
against nginx (one worker per server core, access_log off) serving the very
bytes the first build answered as static files on the same paths, with the
same Content-Type and the service's Cache-Control and Vary, so that both
answers are of comparable size (nginx adds Server, Date, Last-Modified, ETag
and the rest of its own; the sizes are printed). The servers' order turns
round by round."""
import os
import socket

from .. import clients
from ..data import library
from ..loads import WRK_COLUMNS, wrk
from ..tables import Rounds, turn

ROUNDS = 5
PATHS = ["/api/config", "/api/search?q=img"]
THREADS, CONNECTIONS = 2, 64


def options(p):
    p.add_argument("--seconds", type=float, default=10, help="length of each wrk run (default %(default)s)")


def answer(server, path):
    """(header bytes, body bytes) of one answer on a fresh connection."""
    with socket.create_connection(("127.0.0.1", server.port), timeout=30) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    return head + b"\r\n\r\n", body


def content_type(head):
    for line in head.decode("latin-1").split("\r\n"):
        name, _, value = line.partition(":")
        if name.lower() == "content-type":
            return value.strip()
    return "application/octet-stream"


def run(bench):
    lib = library(bench.data, 10_000)
    bench.header(f"light answers beside nginx, wrk -t{THREADS} -c{CONNECTIONS}, {bench.args.seconds:.0f} s runs")
    servers = [bench.service(b, lib) for b in bench.builds]
    root = os.path.join(bench.work, "nginx-root")
    os.makedirs(os.path.join(root, "api"))
    for p in PATHS:
        open(os.path.join(root, p.split("?")[0].lstrip("/")), "wb").write(answer(servers[0], p)[1])
    kind = content_type(answer(servers[0], PATHS[0])[0])
    servers.append(bench.processes.nginx(root, f'types {{ }} default_type "{kind}"; server_tokens off; '
                                         "add_header Cache-Control no-store; add_header Vary Accept-Encoding;",
                                         PATHS[0]))
    found = clients.run(bench.processes, "keepalive", port=servers[0].port, path=PATHS[1], count=1)["total"]
    print(f"   library: 10000 files; q=img matches {found}")
    for p in PATHS:
        for s in servers:
            head, body = answer(s, p)
            print(f"   {s.name:<8} {p:<18} header {len(head):4d} bytes, body {len(body):6d} bytes")
    for s in servers:  # warm-up
        for p in PATHS:
            wrk(s.url(p), THREADS, CONNECTIONS, 2, s)
    rows = Rounds()
    for r in range(bench.rounds):
        for p in PATHS:
            for s in turn(servers, r):
                rows.record(p, r, s.name, **wrk(s.url(p), THREADS, CONNECTIONS, bench.args.seconds, s))
        bench.noise(f"round {r + 1}")
    for p in PATHS:
        rows.table(p, WRK_COLUMNS, "rps", references=["nginx", "base"],
                   title=f"{p} (wrk -t{THREADS} -c{CONNECTIONS}, {bench.args.seconds:.0f} s)")
