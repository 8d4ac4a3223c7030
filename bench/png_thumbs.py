#!/usr/bin/python3
"""PNG thumbnails over HTTP: the service beside Pillow, per kind of PNG.

  png_thumbs.py generate DIR
      writes the set of PNG kinds below into DIR (skipping files already there);
  png_thumbs.py pillow PORT DIR BOX
      serves GET /thumb/0/NAME with Pillow's thumbnail of DIR/NAME, one request
      at a time on keep-alive connections (BOX like 320x320);
  png_thumbs.py measure DIR ROUNDS NAME=PORT:PID [NAME=PORT:PID ...]
      asks every server for the thumbnail of every picture, one request at a
      time on one keep-alive connection each, ROUNDS times; the servers' order
      turns picture by picture. Prints, per kind, the median time of a
      thumbnail and the server's CPU time per thumbnail, and the median of the
      per-picture ratios to the last server named (Pillow).

The kinds are those a library meets: photographs (the spectrum of a
photograph: about the same energy in every octave, sharp-edged objects, a
lighting gradient, sensor grain), screenshots (flat panels, text, icons, a
photograph inside) and a scanned page (text and a dithered picture, an A4 sheet
at 300 dpi), as RGB, RGBA, grey, palette (256 colours, and 16 at 4 bits a
pixel), 1-bit, 16-bit and interlaced files, from 1 to 24 megapixels. Pillow writes the 8-bit ones with its adaptive row
filters, as image editors do; libvips writes the 16-bit and interlaced ones,
which Pillow cannot.

Pillow's thumbnail is what an application using it does: open, draft (a no-op
for PNG), thumbnail() into the box, convert to RGB, save as JPEG at quality 85.
Needs Debian's python3-pil and python3-numpy, and vips.
"""
import http.client
import http.server
import io
import os
import statistics
import subprocess
import sys
import time
from collections import OrderedDict, defaultdict

import numpy
from PIL import Image, ImageDraw, ImageFilter, ImageFont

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
PICTURES_PER_KIND = 2


def file_name(kind, i):
    return kind.replace(" ", "_").lower() + f"_{i}.png"


def upsampled_noise(rng, width, height, scale):
    grid = rng.normal(0.0, 1.0, (height // scale + 2, width // scale + 2)).astype(numpy.float32)
    layer = Image.fromarray(grid, "F").resize((width + 2 * scale, height + 2 * scale), Image.Resampling.BICUBIC)
    return numpy.asarray(layer)[:height, :width]


def photo(width, height, seed):
    rng = numpy.random.default_rng(seed)
    scales = [s for s in (1024, 512, 256, 128, 64, 32, 16, 8, 4) if s * 4 <= max(width, height)]
    luminance = sum(s**0.25 * upsampled_noise(rng, width, height, s) for s in scales)
    luminance *= 45.0 / luminance.std()
    image = numpy.empty((height, width, 3), numpy.float32)
    for c in range(3):
        colour = sum(s**0.25 * upsampled_noise(rng, width, height, s) for s in scales[:4])
        image[:, :, c] = 128 + luminance + colour * (20.0 / colour.std())
    mask = Image.new("L", (width, height), 0)
    draw = ImageDraw.Draw(mask)
    for _ in range(40):
        x, y = rng.integers(0, width), rng.integers(0, height)
        rx, ry = rng.integers(width // 100 + 2, width // 7 + 3), rng.integers(height // 100 + 2, height // 5 + 3)
        draw.ellipse((x - rx, y - ry, x + rx, y + ry), fill=int(rng.integers(60, 255)))
    mask = numpy.asarray(mask.filter(ImageFilter.GaussianBlur(1.0)), numpy.float32)
    image += (mask[:, :, None] - 128) * 0.5
    image += numpy.linspace(20, -25, width, dtype=numpy.float32)[None, :, None]
    image += rng.normal(0.0, 3.0, image.shape).astype(numpy.float32)
    return numpy.clip(image, 0, 255)


def screen(width, height, seed):
    """A desktop: a photograph as wallpaper, a title bar with a gradient, windows
    of flat panels with text and icons, some showing a photograph, and a shadow
    under each."""
    rng = numpy.random.default_rng(seed)
    wallpaper = Image.fromarray(photo(width, height, seed + 50).astype(numpy.uint8), "RGB")
    im = wallpaper.filter(ImageFilter.GaussianBlur(2.0))
    draw = ImageDraw.Draw(im)
    font = ImageFont.load_default()
    bar = numpy.linspace(70, 30, 32, dtype=numpy.float32)
    im.paste(Image.fromarray(numpy.repeat(numpy.repeat(bar[:, None, None], width, 1), 3, 2).astype(numpy.uint8)))
    for w in range(6):
        x0, y0 = int(rng.integers(0, width // 2)), int(rng.integers(40, height // 2))
        x1, y1 = min(width - 1, x0 + int(rng.integers(width // 4, width // 2))), \
            min(height - 1, y0 + int(rng.integers(height // 4, height // 2)))
        draw.rectangle((x0 + 8, y0 + 8, x1 + 8, y1 + 8), fill=(20, 22, 28))
        draw.rectangle((x0, y0, x1, y1), fill=(246, 246, 248), outline=(180, 180, 190))
        draw.rectangle((x0, y0, x1, y0 + 28), fill=(225, 228, 235))
        draw.rectangle((x0, y0 + 29, x0 + 180, y1), fill=(236, 238, 242))
        for y in range(y0 + 40, y1 - 14, 18):
            draw.text((x0 + 12, y), "Folder %d" % int(rng.integers(1, 999)), fill=(60, 60, 70), font=font)
            words = " ".join("lorem ipsum dolor sit amet"[int(rng.integers(0, 20)):] for _ in range(6))
            draw.text((x0 + 200, y), words[:max(1, (x1 - x0 - 220) // 6)], fill=(30, 30, 30), font=font)
        for i in range(8):
            cx, cy = x0 + 40 + 30 * i, y0 + 14
            draw.ellipse((cx - 8, cy - 8, cx + 8, cy + 8), fill=tuple(int(v) for v in rng.integers(60, 220, 3)))
        if w % 2 == 0:
            pw, ph = max(16, (x1 - x0) // 3), max(16, (y1 - y0) // 3)
            inset = Image.fromarray(photo(pw, ph, seed + 100).astype(numpy.uint8), "RGB")
            im.paste(inset, (x1 - pw - 20, y1 - ph - 20))
    return numpy.asarray(im, numpy.float32)


def scan(width, height, seed):
    """A scanned page at 300 dpi: lines of text in a column, a heading, a
    photograph dithered to black and white, and a little speckle."""
    rng = numpy.random.default_rng(seed)
    page = Image.new("L", (width // 4, height // 4), 255)
    draw = ImageDraw.Draw(page)
    font = ImageFont.load_default()
    margin = width // 40
    draw.text((margin, margin), "CHAPTER %d" % int(rng.integers(1, 20)), fill=0, font=font)
    words = "the quick brown fox jumps over the lazy dog and then some more words".split()
    for y in range(margin + 30, page.height - margin, 14):
        if page.height // 3 < y < page.height // 3 + page.height // 5:
            continue  # the picture's place
        line = " ".join(words[int(i)] for i in rng.integers(0, len(words), 14))
        draw.text((margin, y), line[:(page.width - 2 * margin) // 6], fill=0, font=font)
    # Upscaled, the glyphs are as wide as a printed page's at this resolution.
    page = page.resize((width, height), Image.Resampling.NEAREST)
    pw, ph = width // 2, height // 5
    inset = Image.fromarray(photo(pw, ph, seed + 200).astype(numpy.uint8), "RGB").convert("L").convert("1")
    page.paste(inset.convert("L"), (width // 4, height // 3 + 40))
    pixels = numpy.asarray(page, numpy.float32).copy()
    specks = rng.random(pixels.shape) < 0.0005
    pixels[specks] = 255 - pixels[specks]
    return numpy.repeat(pixels[:, :, None], 3, 2)


def generate(folder):
    os.makedirs(folder, exist_ok=True)
    for kind, (width, height, content, stored) in KINDS.items():
        for i in range(PICTURES_PER_KIND):
            path = os.path.join(folder, file_name(kind, i))
            if os.path.exists(path):
                continue
            seed = 17 * i + len(kind)
            pixels = {"photo": photo, "screen": screen, "scan": scan}[content](width, height, seed)
            rgb = Image.fromarray(pixels.astype(numpy.uint8), "RGB")
            if stored == "rgb":
                rgb.save(path)
            elif stored == "rgba":
                # A vignette of transparency, as cut-outs and overlays have.
                yy, xx = numpy.mgrid[0:height, 0:width].astype(numpy.float32)
                r = numpy.hypot((xx - width / 2) / width, (yy - height / 2) / height)
                alpha = numpy.clip(255 * (1.2 - 1.6 * r), 0, 255).astype(numpy.uint8)
                rgba = rgb.convert("RGBA")
                rgba.putalpha(Image.fromarray(alpha, "L"))
                rgba.save(path)
            elif stored == "grey":
                rgb.convert("L").save(path)
            elif stored == "palette":
                rgb.quantize(256).save(path)
            elif stored == "palette4":
                rgb.quantize(16).save(path, bits=4)
            elif stored == "bilevel":
                rgb.convert("L").convert("1", dither=Image.Dither.NONE).save(path)
            elif stored == "rgb16":
                raw = path + ".v"
                sixteen = (pixels * 257.0 + numpy.random.default_rng(seed).uniform(0, 200, pixels.shape))
                numpy.clip(sixteen, 0, 65535).astype("<u2").tofile(raw)
                subprocess.run(["vips", "rawload", raw, raw + ".v", str(width), str(height), "3",
                                "--format", "ushort"], check=True)
                subprocess.run(["vips", "copy", raw + ".v", raw + "i.v", "--interpretation", "rgb16"], check=True)
                subprocess.run(["vips", "pngsave", raw + "i.v", path, "--bitdepth", "16"], check=True)
                for f in (raw, raw + ".v", raw + "i.v"):
                    os.remove(f)
            elif stored == "interlaced":
                flat = path + ".flat.png"
                rgb.save(flat)
                subprocess.run(["vips", "pngsave", flat, path, "--interlace"], check=True)
                os.remove(flat)
        print(f"{kind}: {width}x{height}, {stored}, "
              f"{os.path.getsize(os.path.join(folder, file_name(kind, 0))) / 1e6:.1f} MB", flush=True)


def pillow_thumbnail(path, box):
    with Image.open(path) as im:
        im.draft("RGB", box)
        im.thumbnail(box)
        if im.mode != "RGB":
            im = im.convert("RGB")
        out = io.BytesIO()
        im.save(out, "JPEG", quality=85)
    return out.getvalue()


def serve_pillow(port, folder, box):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # The header and the body leave in one write, as the service sends them:
        # apart, the body's segment would wait for a delayed acknowledgement.
        disable_nagle_algorithm = True

        def do_GET(self):
            name = self.path.rsplit("/", 1)[-1]
            try:
                body, status = pillow_thumbnail(os.path.join(folder, os.path.basename(name)), box), 200
            except (OSError, ValueError):
                body, status = b"not found", 404
            kind = "image/jpeg" if status == 200 else "text/plain"
            self.wfile.write(f"HTTP/1.1 {status} {'OK' if status == 200 else 'Not Found'}\r\n"
                             f"Content-Type: {kind}\r\nContent-Length: {len(body)}\r\n\r\n".encode() + body)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", port), Handler)
    print(f"listening {port}", flush=True)
    server.serve_forever()


def cpu_ticks(pid):
    total = 0
    for p in [pid] + open(f"/proc/{pid}/task/{pid}/children").read().split():
        try:
            fields = open(f"/proc/{p}/stat").read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total


def measure(folder, rounds, targets):
    names = [t.split("=", 1)[0] for t in targets]
    ports = {n: int(t.split("=", 1)[1].split(":")[0]) for n, t in zip(names, targets)}
    pids = {n: int(t.split(":")[1]) for n, t in zip(names, targets)}
    connections = {n: http.client.HTTPConnection("127.0.0.1", ports[n], timeout=120) for n in names}
    hz = os.sysconf("SC_CLK_TCK")

    def fetch(name, picture):
        conn = connections[name]
        start = time.perf_counter()
        conn.request("GET", "/thumb/0/" + picture, headers={"Host": "127.0.0.1"})
        response = conn.getresponse()
        body = response.read()
        elapsed = time.perf_counter() - start
        if response.status != 200 or body[:2] != b"\xff\xd8":
            sys.exit(f"{name} answered {response.status} for {picture}")
        return elapsed * 1000

    times = defaultdict(list)  # (kind, name) -> ms
    ratios = defaultdict(list)  # (kind, name) -> per picture and round, to the last server
    cpu = defaultdict(int)  # (kind, name) -> ticks
    for name in names:  # warm-up: the files in the page cache, the servers' first allocations
        for kind in KINDS:
            fetch(name, file_name(kind, 0))
    turn = 0
    for r in range(rounds):
        for kind in KINDS:
            for i in range(PICTURES_PER_KIND):
                picture = file_name(kind, i)
                order = names[turn % len(names):] + names[:turn % len(names)]
                turn += 1
                got = {}
                for name in order:
                    before = cpu_ticks(pids[name])
                    got[name] = fetch(name, picture)
                    cpu[(kind, name)] += cpu_ticks(pids[name]) - before
                    times[(kind, name)].append(got[name])
                for name in names:
                    ratios[(kind, name)].append(got[name] / got[names[-1]])
        print(f"round {r + 1} done", flush=True)
    count = rounds * PICTURES_PER_KIND
    reference = names[-1]
    print(f"\nmedian ms per thumbnail (CPU ms per thumbnail), {rounds} rounds x {PICTURES_PER_KIND} pictures"
          f" per kind; ratio = median of per-picture ratios to {reference}")
    print(f"{'kind':<26}{'MB':>6}" + "".join(f"{n:>22}" for n in names)
          + "".join(f"{n + '/' + reference:>16}" for n in names[:-1]))
    all_ratios = defaultdict(list)
    for kind in KINDS:
        mb = os.path.getsize(os.path.join(folder, file_name(kind, 0))) / 1e6
        line = f"{kind:<26}{mb:>6.1f}"
        for n in names:
            line += f"{statistics.median(times[(kind, n)]):>13.1f} ({cpu[(kind, n)] * 1000 / hz / count:>6.1f})"
        for n in names[:-1]:
            line += f"{statistics.median(ratios[(kind, n)]):>15.2f}x"
            all_ratios[n] += ratios[(kind, n)]
        print(line)
    print(f"{'all kinds':<32}" + " " * 22 * len(names)
          + "".join(f"{statistics.median(all_ratios[n]):>15.2f}x" for n in names[:-1]))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "generate":
        generate(sys.argv[2])
    elif len(sys.argv) == 5 and sys.argv[1] == "pillow":
        serve_pillow(int(sys.argv[2]), sys.argv[3], tuple(int(v) for v in sys.argv[4].split("x")))
    elif len(sys.argv) >= 5 and sys.argv[1] == "measure":
        measure(sys.argv[2], int(sys.argv[3]), sys.argv[4:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
