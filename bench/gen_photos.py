#!/usr/bin/python3
"""Writes COUNT photo-like JPEGs into DIR (photo_000.jpg, ...): smooth colour
fields from upsampled noise, a lighting gradient and fine grain, so that they
compress and decode like camera pictures rather than flat colour. Files already
there are kept. 4000x3000 at quality 92 with full-resolution chroma by default;
--progressive saves them progressive with 4:2:0 chroma, as cameras and editors do;
--even-light leaves out the gradient.

  bench/gen_photos.py [--size WIDTHxHEIGHT] [--progressive] [--even-light] [--seed N] DIR [COUNT]

Needs Debian's python3-pil and python3-numpy.
"""
import argparse
import os

import numpy
from PIL import Image

# Coarse noise upsampled this many times: blobs the size of objects in a scene.
FIELD_SCALE = 24
# Sensor grain, slightly blurred as a lens and demosaicing would leave it.
GRAIN_SIGMA, GRAIN_BLUR = 10.0, 0.7


def blurred(plane, sigma):
    """A separable Gaussian blur, the edges repeated."""
    radius = max(1, int(3 * sigma))
    taps = numpy.exp(-0.5 * (numpy.arange(-radius, radius + 1) / sigma) ** 2).astype(numpy.float32)
    taps /= taps.sum()
    height, width = plane.shape
    rows = numpy.pad(plane, ((radius, radius), (0, 0)), mode="edge")
    plane = sum(w * rows[i:i + height] for i, w in enumerate(taps))
    columns = numpy.pad(plane, ((0, 0), (radius, radius)), mode="edge")
    return sum(w * columns[:, i:i + width] for i, w in enumerate(taps))


def photo(width, height, seed, gradient=True):
    rng = numpy.random.default_rng(seed)
    # Light falling off from left to right, as in a real exposure, and the grain.
    light = numpy.float32(0)
    if gradient:
        light = numpy.linspace(20, 20 - 0.012 * (width - 1), width, dtype=numpy.float32)[None, :]
    grain = blurred(rng.normal(0, GRAIN_SIGMA, (height, width)).astype(numpy.float32), GRAIN_BLUR)
    out = numpy.empty((height, width, 3), numpy.uint8)
    for band in range(3):
        coarse = rng.normal(128, 55, (height // FIELD_SCALE + 1, width // FIELD_SCALE + 1)).astype(numpy.float32)
        field = Image.fromarray(coarse, "F").resize((coarse.shape[1] * FIELD_SCALE, coarse.shape[0] * FIELD_SCALE),
                                                     Image.BICUBIC)
        plane = numpy.asarray(field)[:height, :width] + light + grain
        out[:, :, band] = numpy.clip(plane, 0, 255)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", default="4000x3000")
    parser.add_argument("--progressive", action="store_true")
    parser.add_argument("--even-light", action="store_true")
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("dir")
    parser.add_argument("count", type=int, nargs="?", default=20)
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.split("x"))
    os.makedirs(args.dir, exist_ok=True)
    sizes = []
    for i in range(args.count):
        path = os.path.join(args.dir, f"photo_{i:03d}.jpg")
        if not os.path.exists(path) or os.path.getsize(path) == 0:
            image = Image.fromarray(photo(width, height, args.seed * 1000 + i, not args.even_light), "RGB")
            if args.progressive:
                image.save(path, quality=92, progressive=True, subsampling="4:2:0")
            else:
                image.save(path, quality=92, subsampling="4:4:4")
        sizes.append(os.path.getsize(path))
    print(f"{len(sizes)} photos, {sum(sizes) / len(sizes) / 1048576:.1f} MB on average")


if __name__ == "__main__":
    main()
