#!/usr/bin/python3
"""Thumbnail time per image, ours beside Pillow in the same run, and quality.

  thumb_bench.py generate SET_DIR [COUNT]
      writes COUNT photo-like 12-megapixel pictures (4000x3000) into
      SET_DIR/{jpg,png,gif,webp}/, skipping those already there;
  thumb_bench.py measure THUMB_MAIN SET_DIR OUT_DIR [ROUNDS] [BOX]   (BOX like 320x320)
      times and scores the thumbnails as described below.

The pictures have the spectrum of a photograph (about the same energy in every
octave, from the scale of the frame down to a few pixels), a few objects with
sharp edges, a lighting gradient and sensor grain; the JPEG is saved at
quality 92 with 4:2:0 chroma like a camera's, the GIF with an adaptive
256-colour palette, the WebP lossy at quality 80.

For every image of SET_DIR/{jpg,png,gif,webp}/ and every round, the image goes
once through thumb_main (our thumbnailer in process, timed there: open, decode,
shrink, encode) and once through Pillow in this process (open, draft for JPEG,
thumbnail() into the same box, save as JPEG at quality 85), alternating which
goes first. Both clock time and CPU time are reported: on a machine shared
with other work the CPU time is the steadier comparison. Quality: each of our
thumbnails, as served (JPEG), against a reference of the same size made from a
full decode with Lanczos; Pillow's thumbnails are scored the same way, for
comparison (Pillow shrinks palette images, such as a GIF's, by picking
pixels).

Needs Debian's python3-pil and python3-numpy.
"""
import io
import math
import os
import statistics
import subprocess
import sys
import time

import numpy
from PIL import Image, ImageDraw, ImageFilter

FORMATS = ["jpg", "png", "gif", "webp"]
WIDTH, HEIGHT = 4000, 3000


def upsampled_noise(rng, scale):
    """Normal noise on a grid `scale` pixels apart, smoothly upsampled to the frame."""
    grid = rng.normal(0.0, 1.0, (HEIGHT // scale + 2, WIDTH // scale + 2)).astype(numpy.float32)
    layer = Image.fromarray(grid, "F").resize((WIDTH + 2 * scale, HEIGHT + 2 * scale), Image.Resampling.BICUBIC)
    return numpy.asarray(layer)[:HEIGHT, :WIDTH]


def photo(seed):
    rng = numpy.random.default_rng(seed)
    # About the same energy in every octave, as a 1/f spectrum has: luminance
    # detail from the frame's scale down to 4 px, colour only at coarse scales.
    luminance = sum(scale**0.25 * upsampled_noise(rng, scale) for scale in (1024, 512, 256, 128, 64, 32, 16, 8, 4))
    luminance *= 45.0 / luminance.std()
    image = numpy.empty((HEIGHT, WIDTH, 3), numpy.float32)
    for c in range(3):
        colour = sum(scale**0.25 * upsampled_noise(rng, scale) for scale in (1024, 512, 256, 128))
        image[:, :, c] = 128 + luminance + colour * (20.0 / colour.std())
    # Objects with sharp, slightly soft edges.
    mask = Image.new("L", (WIDTH, HEIGHT), 0)
    draw = ImageDraw.Draw(mask)
    for _ in range(40):
        x, y = rng.integers(0, WIDTH), rng.integers(0, HEIGHT)
        rx, ry = rng.integers(40, 600), rng.integers(40, 600)
        draw.ellipse((x - rx, y - ry, x + rx, y + ry), fill=int(rng.integers(60, 255)))
    mask = numpy.asarray(mask.filter(ImageFilter.GaussianBlur(1.0)), numpy.float32)
    image += (mask[:, :, None] - 128) * 0.5
    # Light falling off from left to right, and grain.
    image += numpy.linspace(20, -25, WIDTH, dtype=numpy.float32)[None, :, None]
    image += rng.normal(0.0, 3.0, image.shape).astype(numpy.float32)
    return Image.fromarray(numpy.clip(image, 0, 255).astype(numpy.uint8), "RGB")


def generate(set_dir, count):
    for fmt in FORMATS:
        os.makedirs(os.path.join(set_dir, fmt), exist_ok=True)
    for i in range(count):
        paths = {fmt: os.path.join(set_dir, fmt, f"photo_{i:03d}.{fmt}") for fmt in FORMATS}
        if all(os.path.exists(p) for p in paths.values()):
            continue
        picture = photo(i)
        picture.save(paths["jpg"], quality=92, subsampling="4:2:0")
        picture.save(paths["png"])
        picture.save(paths["gif"])
        picture.save(paths["webp"], quality=80)
    sizes = {fmt: statistics.mean(os.path.getsize(os.path.join(set_dir, fmt, n))
                                  for n in os.listdir(os.path.join(set_dir, fmt))) / 1e6 for fmt in FORMATS}
    print(f"{count} pictures of {WIDTH}x{HEIGHT} per format, MB on average: "
          + ", ".join(f"{fmt} {mb:.1f}" for fmt, mb in sizes.items()))


def pillow_thumbnail(path, box):
    start, cpu_start = time.perf_counter(), time.process_time()
    with Image.open(path) as im:
        im.draft("RGB", box)
        im.thumbnail(box)
        if im.mode != "RGB":
            im = im.convert("RGB")
        out = io.BytesIO()
        im.save(out, "JPEG", quality=85)
    return (time.perf_counter() - start) * 1000, (time.process_time() - cpu_start) * 1000, out.getvalue()


def reference(path, size):
    with Image.open(path) as im:
        im.load()
        if im.mode in ("RGBA", "LA", "PA") or (im.mode == "P" and "transparency" in im.info):
            im = im.convert("RGBA")
            white = Image.new("RGBA", im.size, (255, 255, 255, 255))
            im = Image.alpha_composite(white, im)
        return im.convert("RGB").resize(size, Image.Resampling.LANCZOS)


def psnr(a, b):
    x = numpy.asarray(a, dtype=numpy.float64)
    y = numpy.asarray(b, dtype=numpy.float64)
    mse = numpy.mean((x - y) ** 2)
    return math.inf if mse == 0 else 10 * math.log10(255.0**2 / mse)


def measure(thumb_main, set_dir, out_dir, rounds, box):
    os.makedirs(out_dir, exist_ok=True)
    ours = subprocess.Popen([thumb_main, str(box[0]), str(box[1])], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True, bufsize=1)

    def our_thumbnail(path, out):
        ours.stdin.write(f"{path}\t{out}\n")
        ours.stdin.flush()
        answer = ours.stdout.readline().split()
        if answer == ["failed"]:
            sys.exit(f"thumb_main failed on {path}")
        return float(answer[0]), float(answer[1])

    print(f"box {box[0]}x{box[1]}, {rounds} rounds per image, medians over images and rounds;"
          " wall-clock time, then CPU time (the fairer figure on a busy machine)")
    print(f"{'format':<7}{'images':>7}{'ours ms':>9}{'Pillow':>8}{'ratio':>7}"
          f"{'ours CPU':>10}{'Pillow':>8}{'ratio':>7}{'min PSNR':>10}{'Pillow':>8}")
    for fmt in FORMATS:
        folder = os.path.join(set_dir, fmt)
        if not os.path.isdir(folder):
            continue
        images = sorted(os.path.join(folder, n) for n in os.listdir(folder))
        times = {"ours": [], "ours_cpu": [], "pil": [], "pil_cpu": []}
        our_psnr, pil_psnr = [], []
        for path in images:
            out = os.path.join(out_dir, os.path.basename(path) + ".jpg")
            pil_bytes = b""
            for r in range(rounds):
                # Alternate which goes first, so that neither always meets a warmer cache.
                for who in (("ours", "pil") if r % 2 == 0 else ("pil", "ours")):
                    if who == "ours":
                        wall, cpu = our_thumbnail(path, out)
                    else:
                        wall, cpu, pil_bytes = pillow_thumbnail(path, box)
                    times[who].append(wall)
                    times[who + "_cpu"].append(cpu)
            with Image.open(out) as ours_im:
                our_psnr.append(psnr(ours_im.convert("RGB"), reference(path, ours_im.size)))
            with Image.open(io.BytesIO(pil_bytes)) as pil_im:
                pil_psnr.append(psnr(pil_im.convert("RGB"), reference(path, pil_im.size)))
        m = {k: statistics.median(v) for k, v in times.items()}
        print(f"{fmt:<7}{len(images):>7}{m['ours']:>9.1f}{m['pil']:>8.1f}{m['ours'] / m['pil']:>7.2f}"
              f"{m['ours_cpu']:>10.1f}{m['pil_cpu']:>8.1f}{m['ours_cpu'] / m['pil_cpu']:>7.2f}"
              f"{min(our_psnr):>10.1f}{min(pil_psnr):>8.1f}")
    ours.stdin.close()
    ours.wait()


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "generate":
        generate(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 4)
    elif len(sys.argv) >= 5 and sys.argv[1] == "measure":
        rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 5
        box = tuple(int(v) for v in (sys.argv[6] if len(sys.argv) > 6 else "320x320").split("x"))
        measure(sys.argv[2], sys.argv[3], sys.argv[4], rounds, box)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
