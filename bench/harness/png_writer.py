"""PNG files that Pillow cannot write: 16-bit RGB and Adam7-interlaced pictures,
from a NumPy array (height x width, or height x width x 1 to 4 channels; uint8
or uint16), every row unfiltered, as libraries write them by default.

  from .png_writer import write_png
  write_png(path, pixels, interlaced=False, level=6)
"""
import struct
import zlib

import numpy

# Adam7: each pass's first column and row, and its steps.
PASSES = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
COLOUR_TYPES = {1: 0, 2: 4, 3: 2, 4: 6}  # by channels: grey, grey and alpha, RGB, RGBA


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def write_png(path, pixels, interlaced=False, level=6):
    if pixels.ndim == 2:
        pixels = pixels[:, :, None]
    height, width, channels = pixels.shape
    deep = pixels.dtype == numpy.uint16
    samples = pixels.astype(">u2", copy=False) if deep else pixels.astype(numpy.uint8, copy=False)
    deflate = zlib.compressobj(level)
    data = []
    passes = PASSES if interlaced else [(0, 0, 1, 1)]
    for x0, y0, dx, dy in passes:
        part = samples[y0::dy, x0::dx]
        if part.size == 0:
            continue
        for row in part:
            data.append(deflate.compress(b"\0" + row.tobytes()))
    data.append(deflate.flush())
    header = struct.pack(">IIBBBBB", width, height, 16 if deep else 8, COLOUR_TYPES[channels], 0, 0,
                         1 if interlaced else 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", b"".join(data)) +
                  chunk(b"IEND", b""))
