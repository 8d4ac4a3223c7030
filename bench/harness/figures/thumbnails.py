"""Thumbnails of 12-megapixel photographs: in process and over HTTP beside Pillow, under load, and their memory.

  inprocess  bin/thumb_main of each build (open, decode, shrink, encode) beside
             Pillow doing the same in a process of its own (open, draft for JPEG,
             thumbnail(), JPEG at quality 85), all on the first server core, the
             order turning, for JPEG, PNG, GIF and WebP: wall-clock and CPU ms per
             thumbnail, and the thumbnails' quality: the least PSNR against a
             reference of the same size made from a full decode with Lanczos
             (Pillow shrinks palette pictures, such as a GIF's, by picking pixels)
  http       /thumb of each build beside Pillow behind an HTTP server, one
             request at a time per server, the servers' order turning picture by
             picture: ms and the server's CPU ms per thumbnail, for the camera's
             photographs and each format; and, when vipsthumbnail is on PATH
             (nothing here installs it), vipsthumbnail making the camera
             photographs' thumbnails in one batch a round, on the server cores
  load       wrk on /thumb of the camera's photographs with 1, 2 and 4
             connections (throughput against cores)
  memory     the resident size and its peak (VmHWM) after three bursts of 16
             concurrent /thumb requests of them, a fresh service each round
The formats' pictures have a photograph's spectrum; their JPEGs are saved at
quality 92 with 4:2:0 chroma, the GIFs with an adaptive 256-colour palette,
the WebPs lossy at quality 80 (harness/pictures.py)."""
import os
import shutil
import subprocess
import sys
from collections import OrderedDict

from .. import clients, pillow, thumbs_http
from ..loads import wrk
from ..machine import status_kb, timed
from ..pictures import camera_photos, photo_sets
from ..servers import BenchFailure
from ..tables import Rounds, Table, median, turn

ROUNDS = 3
PARTS = ["inprocess", "http", "load", "memory"]
FORMATS = ["jpg", "png", "gif", "webp"]
BOX = (320, 320)
BURST = 16


def options(p):
    p.add_argument("--part", action="append", choices=PARTS, help="the parts to run (default: all)")
    p.add_argument("--pictures", type=int, default=4, help="pictures per format (default %(default)s)")
    p.add_argument("--photos", type=int, default=12, help="camera photographs (default %(default)s)")
    p.add_argument("--seconds", type=float, default=10, help="length of each wrk run (default %(default)s)")


def run(bench):
    parts = bench.args.part or PARTS
    counts = OrderedDict(camera=bench.args.photos, **{fmt: bench.args.pictures for fmt in FORMATS})
    folders = OrderedDict(camera=camera_photos(bench.data, bench.args.photos))
    folders.update(photo_sets(bench.data, FORMATS, bench.args.pictures))
    bench.header(f"thumbnails of photographs of 4000x3000: {bench.args.photos} camera photographs, "
                 f"{bench.args.pictures} per format ({', '.join(parts)})")
    pictures = OrderedDict((name, [os.path.join(folder, f"photo_{i:03d}.{'jpg' if name == 'camera' else name}")
                                   for i in range(counts[name])]) for name, folder in folders.items())
    for part in parts:
        {"inprocess": inprocess, "http": http, "load": load, "memory": memory}[part](bench, folders, pictures)


class LineThumbnailer:
    """thumb_main, or Pillow speaking its protocol, in a process pinned to one core."""

    def __init__(self, bench, name, argv):
        self.name, self.out = name, os.path.join(bench.work, f"out-{name}")
        os.makedirs(self.out, exist_ok=True)
        self.child = subprocess.Popen(bench.server_cores.first().pin(argv), stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, text=True, bufsize=1)

    def thumbnail(self, path):
        out = os.path.join(self.out, os.path.basename(path) + ".jpg")
        self.child.stdin.write(f"{path}\t{out}\n")
        answer = self.child.stdout.readline().split()
        if answer in ([], ["failed"]):
            raise BenchFailure(f"{self.name} made no thumbnail of {path}")
        return float(answer[0]), float(answer[1]), out

    def close(self):
        self.child.stdin.close()
        self.child.wait()


def inprocess(bench, folders, pictures):
    makers = [LineThumbnailer(bench, b.label, [b.helper("thumb_main"), *BOX]) for b in bench.builds]
    makers.append(LineThumbnailer(bench, "Pillow", [sys.executable, pillow.__file__, "lines", "x".join(map(str, BOX))]))
    rows, worst = Rounds(), {}
    formats = OrderedDict((fmt, pictures[fmt]) for fmt in FORMATS)
    for fmt, paths in formats.items():
        for path in paths:
            for r in range(bench.rounds):
                for maker in turn(makers, r):
                    wall, cpu, _ = maker.thumbnail(path)
                    rows.record(fmt, (path, r), maker.name, wall=wall, cpu=cpu)
            for maker in makers:
                score = pillow.quality(path, open(out_of(maker, path), "rb").read())
                worst[(fmt, maker.name)] = min(worst.get((fmt, maker.name), score), score)
    for maker in makers:
        maker.close()
    names = [m.name for m in makers]
    table = Table("format", *[f"{n} ms" for n in names], *[f"{n} / Pillow" for n in names[:-1]],
                  *[f"{n} CPU ms" for n in names], *[f"{n} / Pillow CPU" for n in names[:-1]],
                  *[f"{n} min PSNR" for n in names])
    for fmt in formats:
        wall, cpu = ([median(rows.values(fmt, n, m)) for n in names] for m in ("wall", "cpu"))
        table.add(fmt, *wall, *[f"{w / wall[-1]:.2f}" for w in wall[:-1]], *cpu,
                  *[f"{c / cpu[-1]:.2f}" for c in cpu[:-1]], *[worst[(fmt, n)] for n in names])
    table.print(f"in process, box {BOX[0]}x{BOX[1]}, medians over pictures and {bench.rounds} rounds; CPU time is "
                f"the steadier figure on a busy machine")


def out_of(maker, path):
    return os.path.join(maker.out, os.path.basename(path) + ".jpg")


def thumb_paths(folders, pictures):
    """{set: [(its /thumb path, file)]}: the sets' folders are the service's roots in order."""
    roots = {name: i for i, name in enumerate(folders)}
    return OrderedDict((name, [(f"/thumb/{roots[name]}/{os.path.basename(p)}", p) for p in paths])
                       for name, paths in pictures.items())


def http(bench, folders, pictures):
    servers = [bench.service(b, list(folders.values())) for b in bench.builds]
    groups = thumb_paths(folders, pictures)
    servers.append(pillow.start_server(bench.processes, list(folders.values()), BOX, groups["camera"][0][0]))
    thumbs_http.measure(servers, groups, bench.rounds, "pillow", "/thumb over HTTP")
    for s in servers:
        bench.processes.stop(s)
    vipsthumbnail(bench, pictures["camera"])


def vipsthumbnail(bench, photos):
    """vipsthumbnail making the thumbnails of PHOTOS in one invocation a round."""
    if not shutil.which("vipsthumbnail"):
        print("   (vipsthumbnail is not on PATH: no comparison)")
        return
    out = os.path.join(bench.work, "out-vips")
    os.makedirs(out, exist_ok=True)
    argv = ["vipsthumbnail", "-s", "x".join(map(str, BOX)), "--no-rotate", "-o", f"{out}/%s.jpg[Q=85,strip]", *photos]
    table = Table("round", "ms/image", "CPU ms/image")
    for r in range(bench.rounds):
        done = timed(bench.server_cores.pin(argv))
        table.add(r + 1, done.wall * 1000 / len(photos), done.cpu * 1000 / len(photos))
    table.print(f"vipsthumbnail, one batch of the {len(photos)} camera photographs a round")


def camera_paths(folders, pictures):
    return [path for path, _ in thumb_paths(folders, pictures)["camera"]]


def load(bench, folders, pictures):
    paths = camera_paths(folders, pictures)
    rows = Rounds()
    for r in range(bench.rounds):
        for build in turn(bench.builds, r):
            server = bench.service(build, list(folders.values()))
            for c in (1, 2, 4):
                rows.record(f"{c} connections", r, build.label,
                            **wrk(server.url(), c, c, bench.args.seconds, server, paths=paths))
            bench.processes.stop(server)
        bench.noise(f"load round {r + 1}")
    for test in rows.data:
        rows.table(test, [("req/s", "rps"), ("mean ms", "mean_ms"), ("p50 ms", "p50_ms"), ("CPU us/req", "cpu_us"),
                          ("cores", "cores")],
                   "rps", references=["base"],
                   title=f"wrk on /thumb of the camera's photographs, {test}, {bench.args.seconds:.0f} s")


def memory(bench, folders, pictures):
    paths = camera_paths(folders, pictures)
    table = Table("round", "build", "RSS MB at start", "peak MB", "RSS MB after", "thumbnails")
    for r in range(bench.rounds):
        for build in turn(bench.builds, r):
            server = bench.service(build, list(folders.values()))
            start = status_kb(server.pid, "VmRSS") / 1024
            made = sum(clients.run(bench.processes, "burst", port=server.port, count=BURST, paths=paths)["thumbnails"]
                       for _ in range(3))
            table.add(r + 1, build.label, start, status_kb(server.pid, "VmHWM") / 1024,
                      status_kb(server.pid, "VmRSS") / 1024, f"{made} of {3 * BURST}")
            bench.processes.stop(server)
    table.print(f"resident size under 3 bursts of {BURST} concurrent /thumb requests")
