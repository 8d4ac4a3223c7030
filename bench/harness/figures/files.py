"""/image of one ~5 MB camera photograph beside what serving the file costs at the least, and nginx.

  service, base  the builds given;
  floor          bin/floor_server: the same header and bytes written from memory;
  nginx          the same file with sendfile on, the figure to reach.
Each round runs, per server, wrk with 1 connection (requests/s and the
sequential p50/p99), with 4 and with 8; the servers' order turns round by round.
Before that, every server's answer is checked: GET gives the file's bytes
exactly, Range (the second half) 206 and that half, HEAD the length and no
body, If-None-Match 304 (the floor: GET only). The header line names the
machine's TCP congestion control: every server here runs with it, except
that the service gives its connections from this machine an unpaced one."""
import os
import shutil
import socket

from .. import clients
from ..loads import WRK_COLUMNS, wrk
from ..pictures import camera_photos
from ..servers import BenchFailure
from ..tables import Rounds, turn

ROUNDS = 5
PATH = "/image/0/photo_000.jpg"


def options(p):
    p.add_argument("--seconds", type=float, default=5, help="length of each wrk run (default %(default)s)")
    p.add_argument("--connections", default="1,4,8", help="wrk runs of this many connections (default %(default)s)")
    p.add_argument("--photo", help="the file to serve (default: a generated photograph)")


def whole_header(server, path):
    """The bytes of the server's header to a whole-file GET on a keep-alive connection, as sent."""
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
        data = b""
        while b"\r\n\r\n" not in data:
            data += clients.receive(s)
    return data[:data.index(b"\r\n\r\n") + 4]


def run(bench):
    photos = os.path.join(bench.work, "photos")
    os.makedirs(photos)
    source = bench.args.photo or os.path.join(camera_photos(bench.data, 1), "photo_000.jpg")
    file = shutil.copy(source, os.path.join(photos, "photo_000.jpg"))
    os.chmod(photos, 0o755)
    os.chmod(file, 0o644)
    bench.header(f"/image of a {os.path.getsize(file)}-byte file; congestion control "
                 f"{open('/proc/sys/net/ipv4/tcp_congestion_control').read().strip()}")
    servers = [bench.service(b, photos) for b in bench.builds]
    header = os.path.join(bench.work, "image-header")
    open(header, "wb").write(whole_header(servers[0], PATH))  # the floor sends exactly the service's header
    servers.append(bench.processes.floor(bench.builds[0], file, header))
    nginx_root = os.path.join(bench.work, "nginx-root", "image")
    os.makedirs(nginx_root)
    os.symlink(photos, os.path.join(nginx_root, "0"))
    servers.append(bench.processes.nginx(os.path.dirname(nginx_root), "sendfile on; tcp_nopush on; "
                                         "types { image/jpeg jpg; }", PATH))
    failed = False
    for s in servers:
        result = clients.run(bench.processes, "checks", port=s.port, path=PATH, file=file, only_get=s.name == "floor")
        print(f"   {s.name:<8} header {len(whole_header(s, PATH))} bytes; passed: {', '.join(result['passed'])}"
              + (f"; FAILED: {', '.join(result['failed'])}" if result["failed"] else ""))
        failed |= bool(result["failed"])
    if failed:
        raise BenchFailure("a server answered wrongly: no figures")
    for s in servers:  # warm-up
        wrk(s.url(PATH), 2, 4, 1, s)
    rows = Rounds()
    connections = [int(c) for c in bench.args.connections.split(",")]
    for r in range(bench.rounds):
        for s in turn(servers, r):
            for c in connections:
                rows.record(f"/image, {c} connections", r, s.name, **wrk(s.url(PATH), min(c, 2), c,
                                                                        bench.args.seconds, s))
        bench.noise(f"round {r + 1}")
    for test in rows.data:
        rows.table(test, WRK_COLUMNS, "rps", references=["nginx", "floor", "base"],
                   title=f"{test} (wrk, {bench.args.seconds:.0f} s)")
