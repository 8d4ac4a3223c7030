"""PNG files of what Pillow does not write: 16 bits a sample, Adam7 interlacing,
and pictures too long for memory twice over. Each row gets the filter that
libpng's heuristic would choose (the least sum of the filtered bytes taken as
signed), as image editors leave them, or none."""
import struct
import zlib

import numpy

SIGNATURE = b"\x89PNG\r\n\x1a\n"
COLOUR_TYPE = {1: 0, 3: 2, 4: 6}  # channels: grey, RGB, RGBA
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
BYTES_AT_ONCE = 1 << 20  # the filters of about this many bytes of rows are tried at once: memory stays bounded


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def filtered(raw, bpp, adaptive):
    """Yields the rows of RAW (rows of bytes) with their filter byte, a block of rows at a time."""
    previous = numpy.zeros(raw.shape[1], numpy.int16)
    step = max(1, BYTES_AT_ONCE // raw.shape[1])
    for start in range(0, len(raw), step):
        x = raw[start:start + step].astype(numpy.int16)
        if not adaptive:
            choice, rows = numpy.zeros(len(x), numpy.int64), x
        else:
            b = numpy.vstack([previous[None], x[:-1]])
            a, c = numpy.zeros_like(x), numpy.zeros_like(x)
            a[:, bpp:], c[:, bpp:] = x[:, :-bpp], b[:, :-bpp]
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            paeth = numpy.where((pa <= pb) & (pa <= pc), a, numpy.where(pb <= pc, b, c))
            candidates = numpy.stack([x, x - a, x - b, x - (a + b) // 2, x - paeth]) & 0xFF
            choice = numpy.minimum(candidates, 256 - candidates).sum(axis=2).argmin(axis=0)
            rows = candidates[choice, numpy.arange(len(x))]
        previous = x[-1]
        yield numpy.hstack([choice[:, None], rows]).astype(numpy.uint8).tobytes()


def write_png(path, pixels, interlaced=False, level=6, adaptive=True):
    """PIXELS: uint8 or uint16, HEIGHT x WIDTH (grey) or HEIGHT x WIDTH x 3 or 4."""
    if pixels.ndim == 2:
        pixels = pixels[:, :, None]
    height, width, channels = pixels.shape
    depth = 16 if pixels.dtype == numpy.uint16 else 8
    samples = pixels.astype(">u2") if depth == 16 else pixels
    bpp = channels * depth // 8
    compressor = zlib.compressobj(level)
    data = []
    for x0, y0, dx, dy in (ADAM7 if interlaced else [(0, 0, 1, 1)]):
        part = samples[y0::dy, x0::dx]
        if part.size == 0:
            continue  # a pass without pixels has no rows at all
        raw = numpy.ascontiguousarray(part).view(numpy.uint8).reshape(part.shape[0], -1)
        data += [compressor.compress(rows) for rows in filtered(raw, bpp, adaptive)]
    data.append(compressor.flush())
    header = struct.pack(">IIBBBBB", width, height, depth, COLOUR_TYPE[channels], 0, 0, 1 if interlaced else 0)
    with open(path, "wb") as f:
        f.write(SIGNATURE + chunk(b"IHDR", header) + chunk(b"IDAT", b"".join(data)) + chunk(b"IEND", b""))
