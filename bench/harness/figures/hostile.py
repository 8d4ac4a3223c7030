"""What one thumbnail of a crafted file costs the running service, in CPU and peak memory.

The files are made to be expensive: bitmaps and PNGs of 40,000,000 x 1 and
1 x 40,000,000 pixels that take a few bytes, a progressive JPEG with
thousands of scans, a large grey PNG, and ordinary photographs for
comparison, plus any files given with --extra (fuzz findings, say). Each
build serves them; each thumbnail is asked for once, and printed are the
answer, the CPU the service spent on it and how far its peak resident size
rose above where it stood (the peak is reset before each request through
/proc/PID/clear_refs)."""
import os
import random
import shutil
import struct
import time
import urllib.parse
import urllib.request

import numpy
from PIL import Image

from ..machine import cpu_seconds, reset_peak, status_kb
from ..pictures import save
from ..png_writer import write_png
from ..tables import Table

ROUNDS = 1
LONG = 40_000_000


def options(p):
    p.add_argument("--extra", help="a directory of more files to try")


def empty_rle8(width, height):
    """A bitmap of WIDTH x HEIGHT whose run-length data ends at once: a few bytes."""
    palette, pixels = bytes([40, 80, 120, 0]) + bytes(4), bytes([0, 1])
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, len(pixels), 2835, 2835, 2, 0)
    offset = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + palette + pixels


def smooth_photo(width, height):
    """Random colours of 64 x 48 cells, smoothly upsampled: a photograph's size, few bits of detail."""
    rng = random.Random(width * height)
    small = Image.new("RGB", (64, 48))
    small.putdata([(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(64 * 48)])
    return small.resize((width, height), Image.BICUBIC)


def many_scans_jpeg(path, scans):
    """A progressive JPEG of 1024 x 1024 whose last scan is repeated SCANS times."""
    smooth_photo(1024, 1024).save(path, "JPEG")
    Image.open(path).save(path, "JPEG", progressive=True, quality=90)
    data = open(path, "rb").read()
    last_scan, end = data.rfind(b"\xff\xda"), data.rfind(b"\xff\xd9")
    open(path, "wb").write(data[:end] + data[last_scan:end] * scans + data[end:])


def grey(width, height):
    return numpy.full((height, width), 100, numpy.uint8)


def generate(folder):
    os.makedirs(folder, exist_ok=True)
    makers = {
        "wide-rle8-as.png": lambda p: open(p, "wb").write(empty_rle8(LONG, 1)),
        "tall-rle8-as.png": lambda p: open(p, "wb").write(empty_rle8(1, LONG)),
        "wide-grey.png": lambda p: write_png(p, grey(LONG, 1), level=9),
        "tall-grey.png": lambda p: write_png(p, grey(1, LONG), level=9),
        "grey-6000x6000.png": lambda p: write_png(p, grey(6000, 6000), level=9),
        "scans-5000.jpg": lambda p: many_scans_jpeg(p, 5000),
        "photo-6000x4000.jpg": lambda p: smooth_photo(6000, 4000).save(p, "JPEG"),
        "photo-4000x3000.png": lambda p: smooth_photo(4000, 3000).save(p, "PNG"),
    }
    for name, make in makers.items():
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            save(path, make)


def run(bench):
    made, library = os.path.join(bench.data, "hostile"), os.path.join(bench.work, "library")
    generate(made)
    shutil.copytree(made, library)
    if bench.args.extra:
        for name in sorted(os.listdir(bench.args.extra)):
            shutil.copy(os.path.join(bench.args.extra, name), os.path.join(library, f"extra-{name}.png"))
    bench.header(f"crafted files: {len(os.listdir(library))}")
    for build in bench.builds:
        server = bench.service(build, library, settings=["IMAGE_FORMATS=png,jpg,bmp"])
        table = Table("file", "bytes", "answer", "CPU ms", "peak +MB", "wall ms")
        worst_cpu = worst_mem = 0
        for name in sorted(os.listdir(library)):
            reset_peak(server.pid)
            rss, cpu = status_kb(server.pid, "VmRSS"), cpu_seconds(server.pid)
            started = time.monotonic()
            with urllib.request.urlopen(server.url("/thumb/0/" + urllib.parse.quote(name)), timeout=120) as answer:
                answer.read()
                kind = answer.headers.get("Content-Type")
            wall = (time.monotonic() - started) * 1000
            used, peak = (cpu_seconds(server.pid) - cpu) * 1000, (status_kb(server.pid, "VmHWM") - rss) / 1024
            worst_cpu, worst_mem = max(worst_cpu, used), max(worst_mem, peak)
            table.add(name[:34], os.path.getsize(os.path.join(library, name)),
                      "thumbnail" if kind == "image/jpeg" else "placeholder", round(used), peak, round(wall))
        table.print(f"{build.label}: one thumbnail each")
        print(f"worst: {worst_cpu:.0f} ms CPU, {worst_mem:.1f} MB above the resident size before the request")
        bench.processes.stop(server)
