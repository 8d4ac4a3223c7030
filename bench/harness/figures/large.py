"""Thumbnails of large PNG, GIF and BMP pictures, 48 and 176 megapixels, in process.

Each picture's thumbnail is made by bin/thumb_main of each build, in a fresh
process pinned to the first server core, the builds' order turning: its clock
and CPU time and its peak resident size above that of the same program making
the thumbnail of a small picture ("failed": the placeholder). The pictures are
bands of four colours, as the decode-bounds tests make them: PNG RGB, PNG
grey interlaced (Adam7), GIF, GIF interlaced, BMP of 8 bits and of 1 bit a
pixel."""
import os
import subprocess

import numpy
from PIL import Image

from ..machine import status_kb
from ..pictures import save
from ..png_writer import write_png
from ..tables import Table, turn

ROUNDS = 3
SIZES = {"48mpx": (8000, 6000), "176mpx": (16000, 11000)}
COLOURS = [(200, 40, 40), (40, 200, 40), (40, 40, 200), (230, 230, 60)]
KINDS = ["rgb.png", "interlaced-grey.png", "plain.gif", "interlaced.gif", "8bit.bmp", "1bit.bmp"]


def options(p):
    pass


def banded(mode, w, h):
    """Four horizontal bands: the palette's index of each band, or its colour; a
    1-bit picture takes any index above 0 as white, so its first band is black
    and the three others white."""
    im = Image.new(mode, (w, h))
    if mode == "P":
        im.putpalette([c for rgb in COLOURS for c in rgb])
    for band in range(4):
        value = {"RGB": COLOURS[band], "L": COLOURS[band][0]}.get(mode, band)
        im.paste(value, (0, band * h // 4, w, (band + 1) * h // 4))
    return im


def write(path, kind, w, h):
    if kind == "interlaced-grey.png":
        write_png(path, numpy.asarray(banded("L", w, h)), interlaced=True, level=1)
    elif kind == "rgb.png":
        banded("RGB", w, h).save(path, "PNG", compress_level=1)
    elif kind.endswith(".gif"):
        banded("P", w, h).save(path, "GIF", interlace=kind == "interlaced.gif")
    else:
        banded("P" if kind == "8bit.bmp" else "1", w, h).save(path, "BMP")


def generate(folder):
    os.makedirs(folder, exist_ok=True)
    paths = []
    for kind in KINDS:
        for size, (w, h) in SIZES.items():
            stem, ext = kind.rsplit(".", 1)
            path = os.path.join(folder, f"{stem}-{size}.{ext}")
            if not os.path.exists(path):
                save(path, lambda p: write(p, kind, w, h))
            paths.append(path)
    small = os.path.join(folder, "small.png")
    if not os.path.exists(small):
        Image.new("RGB", (640, 480)).save(small)
    return small, paths


def thumb_once(bench, program, picture):
    """(ms, CPU ms, peak MB) of one thumbnail in a fresh process; ms None when it
    failed. The peak is read before the process ends: the peak a parent learns
    from wait4 starts at the parent's own size, which the pictures made here swell."""
    child = subprocess.Popen(bench.server_cores.first().pin([program]), stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    child.stdin.write(f"{picture}\t{bench.work}/out.jpg\n")
    child.stdin.flush()
    answer = child.stdout.readline().split()
    peak = status_kb(child.pid, "VmHWM") / 1024
    child.stdin.close()
    child.wait()
    ms, cpu = (None, None) if answer in ([], ["failed"]) else (float(answer[0]), float(answer[1]))
    return ms, cpu, peak


def run(bench):
    small, pictures = generate(os.path.join(bench.data, "large-pictures"))
    programs = {b.label: b.helper("thumb_main") for b in bench.builds}
    bench.header("thumbnails of large PNG, GIF and BMP pictures in process")
    table = Table("round", "build", "picture", "MB", "ms", "CPU ms", "peak +MB", "peak MB", "small picture MB")
    for r in range(bench.rounds):
        for label in turn(programs, r):
            base_peak = thumb_once(bench, programs[label], small)[2]
            for p in pictures:
                ms, cpu, peak = thumb_once(bench, programs[label], p)
                table.add(r + 1, label, os.path.basename(p), os.path.getsize(p) / 2**20,
                          ms if ms is not None else "failed", cpu, peak - base_peak, peak, base_peak)
        bench.noise(f"round {r + 1}")
    table.print(f"thumb_main on core {bench.server_cores.first()}")
