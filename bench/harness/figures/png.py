"""/thumb of PNG pictures of every kind a library meets, beside Pillow behind an HTTP server.

The kinds: photographs, screenshots and a scanned page (an A4 sheet at 300
dpi), as RGB, RGBA, grey, palette (256 colours, and 16 at 4 bits a pixel),
1-bit, 16-bit and interlaced files, from 1 to 24 megapixels, two pictures of
each. Pillow writes the 8-bit ones with its adaptive row filters, as image
editors do; harness/png_writer.py the 16-bit and interlaced ones, which
Pillow cannot, unfiltered, as libraries do by default. Requests go one
at a time, each server on a keep-alive connection of its own, the servers'
order turning picture by picture; Pillow's server does what an application
using it does (open, thumbnail() into 320x320, JPEG at quality 85)."""
import os
from collections import OrderedDict

import numpy
from PIL import Image

from .. import pillow, thumbs_http
from ..pictures import as_image, photo, save, scan, screen
from ..png_writer import write_png

ROUNDS = 5
BOX = (320, 320)
PICTURES_PER_KIND = 2
# name: (width, height, content, how it is stored)
KINDS = OrderedDict([
    ("photo RGB 1 Mpx", (1200, 900, "photo", "rgb")),
    ("photo RGB 12 Mpx", (4000, 3000, "photo", "rgb")),
    ("photo RGB 24 Mpx", (6000, 4000, "photo", "rgb")),
    ("photo RGBA 12 Mpx", (4000, 3000, "photo", "rgba")),
    ("photo grey 12 Mpx", (4000, 3000, "photo", "grey")),
    ("photo palette 12 Mpx", (4000, 3000, "photo", "palette")),
    ("photo RGB16 12 Mpx", (4000, 3000, "photo", "rgb16")),
    ("photo interlaced 12 Mpx", (4000, 3000, "photo", "interlaced")),
    ("screen RGB 2 Mpx", (1920, 1080, "screen", "rgb")),
    ("screen RGB 8 Mpx", (3840, 2160, "screen", "rgb")),
    ("screen RGBA 4 Mpx", (2560, 1440, "screen", "rgba")),
    ("screen palette 2 Mpx", (1920, 1080, "screen", "palette")),
    ("screen 16 colours 2 Mpx", (1920, 1080, "screen", "palette4")),
    ("scan 1-bit 9 Mpx", (2480, 3508, "scan", "bilevel")),
    ("screen interlaced 4 Mpx", (2560, 1440, "screen", "interlaced")),
])


def options(p):
    pass


def file_name(kind, i):
    return kind.replace(" ", "_").lower() + f"_{i}.png"


def vignette(width, height):
    """An alpha that falls off towards the corners, as cut-outs and overlays have."""
    yy, xx = numpy.mgrid[0:height, 0:width].astype(numpy.float32)
    r = numpy.hypot((xx - width / 2) / width, (yy - height / 2) / height)
    return Image.fromarray(numpy.clip(255 * (1.2 - 1.6 * r), 0, 255).astype(numpy.uint8), "L")


def store(path, pixels, stored, seed):
    rgb = as_image(pixels)
    if stored == "rgb16":
        sixteen = pixels * 257.0 + numpy.random.default_rng(seed).uniform(0, 200, pixels.shape)
        write_png(path, numpy.clip(sixteen, 0, 65535).astype(numpy.uint16))
    elif stored == "interlaced":
        write_png(path, numpy.asarray(rgb), interlaced=True)
    elif stored == "rgba":
        rgba = rgb.convert("RGBA")
        rgba.putalpha(vignette(*rgb.size))
        rgba.save(path, "PNG")
    elif stored == "palette4":
        rgb.quantize(16).save(path, "PNG", bits=4)
    elif stored == "bilevel":
        rgb.convert("L").convert("1", dither=Image.Dither.NONE).save(path, "PNG")
    else:
        {"rgb": rgb, "grey": rgb.convert("L"), "palette": rgb.quantize(256)}[stored].save(path, "PNG")


def generate(folder):
    os.makedirs(folder, exist_ok=True)
    for kind, (width, height, content, stored) in KINDS.items():
        for i in range(PICTURES_PER_KIND):
            path = os.path.join(folder, file_name(kind, i))
            if not os.path.exists(path):
                seed = 17 * i + len(kind)
                pixels = {"photo": photo, "screen": screen, "scan": scan}[content](width, height, seed)
                save(path, lambda p: store(p, pixels, stored, seed))


def run(bench):
    folder = os.path.join(bench.data, "png-kinds")
    generate(folder)
    bench.header("PNG thumbnails beside Pillow, per kind")
    groups = OrderedDict((kind, [(f"/thumb/0/{file_name(kind, i)}", os.path.join(folder, file_name(kind, i)))
                                 for i in range(PICTURES_PER_KIND)]) for kind in KINDS)
    servers = [bench.service(b, folder) for b in bench.builds]
    servers.append(pillow.start_server(bench.processes, [folder], BOX, groups[next(iter(KINDS))][0][0]))
    thumbs_http.measure(servers, groups, bench.rounds, "pillow", f"{PICTURES_PER_KIND} pictures per kind")
