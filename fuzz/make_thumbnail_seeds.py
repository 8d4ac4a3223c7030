#!/usr/bin/python3
"""Writes the seed corpus of the thumbnail fuzz target: small real files that reach
every branch of the five decoders (BMP and GIF are written here byte by byte, PNG
too so that interlacing, every bit depth and every row filter appear; JPEG and
WebP come from Pillow and the libjpeg-turbo and libwebp tools).

  fuzz/make_thumbnail_seeds.py [OUT_DIR]     (default fuzz/corpus/thumbnail)

The seeds are committed; this script only regenerates them. Needs Debian's
python3-pil, libjpeg-turbo-progs and webp (scripts/install-deps.sh --bench).
"""
import io
import os
import struct
import subprocess
import sys
import tempfile
import zlib

from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Small enough that every seed stays well under the fuzzer's preferred input size.
W, H = 24, 16


def picture(w=W, h=H):
    """An RGB picture with gradients and a few sharp edges, as (r, g, b) rows."""
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            r = x * 255 // max(1, w - 1)
            g = y * 255 // max(1, h - 1)
            b = 255 if (x // 4 + y // 4) % 2 else 40
            if w // 3 <= x < 2 * w // 3 and h // 3 <= y < 2 * h // 3:
                r, g, b = 250, 250, 20
            row.append((r, g, b))
        rows.append(row)
    return rows


def alpha_of(x, y, w=W, h=H):
    return min(255, (x * 255 // max(1, w - 1) + y * 64) % 256)


def pil_picture(mode="RGB", w=W, h=H):
    im = Image.new("RGB", (w, h))
    im.putdata([p for row in picture(w, h) for p in row])
    if mode == "RGBA":
        im.putalpha(Image.frombytes("L", (w, h), bytes(alpha_of(x, y, w, h) for y in range(h) for x in range(w))))
    return im.convert(mode) if mode not in ("RGB", "RGBA") else im


def palette_index(w=W, h=H, colours=16):
    """Row-major palette indices with long runs and lone pixels, for the RLE coders."""
    return [[(x // 3 + y // 2) % colours if x < w - 5 else (x * 7 + y) % colours for x in range(w)] for y in range(h)]


def palette_colours(n):
    return [((i * 97) % 256, (i * 53 + 40) % 256, (255 - i * 31) % 256) for i in range(n)]


# --- BMP -------------------------------------------------------------------

def pack_rows(rows, bpp):
    """Bottom-up or top-down order is the caller's; packs and pads each row to 4 bytes."""
    out = bytearray()
    for row in rows:
        line = bytearray()
        if bpp < 8:
            per = 8 // bpp
            for i in range(0, len(row), per):
                byte = 0
                for j, v in enumerate(row[i:i + per]):
                    byte |= v << (8 - bpp * (j + 1))
                line.append(byte)
        else:
            for v in row:
                line += v
        line += b"\0" * (-len(line) % 4)
        out += line
    return bytes(out)


def bmp(header_size, w, h, bpp, compression, pixels, palette=(), masks=None, topdown=False, os2_palette=False,
        colours_used=None):
    """A BMP file: file header, info header of header_size bytes (masks inside it from 52 bytes on,
    after it for a 40-byte header with bit fields), palette, pixels."""
    if header_size == 12:
        info = struct.pack("<IHHHH", 12, w, h, 1, bpp)
    else:
        height = -h if topdown else h
        used = len(palette) if colours_used is None else colours_used
        info = struct.pack("<IiiHHIIiiII", header_size, w, height, 1, bpp, compression, len(pixels), 2835, 2835,
                           used, 0)
        if header_size >= 52 and masks:
            info += struct.pack("<III", *masks[:3])
        if header_size >= 56 and masks:
            info += struct.pack("<I", masks[3] if len(masks) > 3 else 0)
        if header_size >= 108:
            info += b"BGRs" + b"\0" * 36 + b"\0" * 12  # sRGB; endpoints and gamma unused
        if header_size >= 124:
            info += struct.pack("<IIII", 4, 0, 0, 0)  # rendering intent: perceptual
        info = info.ljust(header_size, b"\0")
        if header_size == 40 and masks:
            info += struct.pack("<III", *masks[:3])
    pal = b"".join(bytes((b, g, r)) if os2_palette else bytes((b, g, r, 0)) for r, g, b in palette)
    offset = 14 + len(info) + len(pal)
    head = b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset)
    return head + info + pal + pixels


def bottom_up(rows, topdown):
    return rows if topdown else rows[::-1]


def bmp_indexed(header_size, bpp, topdown=False, colours=None):
    n = colours or (1 << bpp)
    idx = palette_index(colours=n)
    rows = bottom_up(idx, topdown)
    if bpp == 8:
        data = pack_rows([[bytes((v,)) for v in r] for r in rows], 8)
    else:
        data = pack_rows(rows, bpp)
    return bmp(header_size, W, H, bpp, 0, data, palette_colours(n), topdown=topdown, os2_palette=header_size == 12,
               colours_used=0 if colours is None else n)


def bmp_rgb(header_size, bpp, compression=0, masks=None, topdown=False, alpha=False):
    rows = bottom_up([[(x, y, p) for x, p in enumerate(row)] for y, row in enumerate(picture())], topdown)

    def encode(x, y, p):
        r, g, b = p
        a = alpha_of(x, y) if alpha else 255
        if bpp == 24:
            return bytes((b, g, r))
        if masks is None:
            if bpp == 16:
                return struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
            return bytes((b, g, r, 0))
        value = 0
        for channel, mask in zip((r, g, b, a), list(masks) + [0] * (4 - len(masks))):
            if mask:
                shift = (mask & -mask).bit_length() - 1
                bits = bin(mask).count("1")
                value |= (channel >> (8 - bits)) << shift
        return struct.pack("<H" if bpp == 16 else "<I", value)

    data = pack_rows([[encode(x, y, p) for x, y, p in r] for r in rows], 8)
    return bmp(header_size, W, H, bpp, compression, data, masks=masks, topdown=topdown)


def rle8_segment(row, x):
    """Encoded runs where pixels repeat; absolute runs (odd lengths padded to a word) elsewhere."""
    out = bytearray()
    while x < len(row):
        run = 1
        while x + run < len(row) and row[x + run] == row[x] and run < 255:
            run += 1
        if run >= 2:
            out += bytes((run, row[x]))
            x += run
            continue
        literal = [row[x]]
        while x + len(literal) < len(row) and len(literal) < 255 and (
                x + len(literal) + 1 >= len(row) or row[x + len(literal)] != row[x + len(literal) + 1]):
            literal.append(row[x + len(literal)])
        if len(literal) >= 3:
            out += bytes((0, len(literal))) + bytes(literal) + b"\0" * (len(literal) % 2)
        else:
            out += b"".join(bytes((1, v)) for v in literal)
        x += len(literal)
    return out


def rle4_segment(row, x):
    """An encoded run of two alternating colours, then absolute runs of 5 and 3 pixels (odd,
    padded to a word), the last one or two pixels as an encoded run."""
    out = bytearray()
    if x + 6 <= len(row):
        out += bytes((6, (row[x] << 4) | row[x + 1]))
        x += 6
    while x < len(row):
        n = min(5 if (x // 5) % 2 else 3, len(row) - x)
        if n < 3:
            out += bytes((n, (row[x] << 4) | (row[x + 1] if n > 1 else 0)))
        else:
            nib = row[x:x + n] + [0]
            packed = bytes((nib[i] << 4) | (nib[i + 1] if i + 1 < n else 0) for i in range(0, n, 2))
            out += bytes((0, n)) + packed + b"\0" * (len(packed) % 2)
        x += n
    return out


def rle(rows, segment):
    """Rows of RLE data; on the third row a delta skips three pixels and one row, leaving them
    undefined, as the format allows."""
    out = bytearray()
    resume = 0
    for y, row in enumerate(rows):
        if y == 2:
            out += segment(row[:4], 0) + bytes((0, 2, 3, 1))
            resume = 7
            continue
        out += segment(row, resume) + b"\0\0"
        resume = 0
    return bytes(out + b"\0\1")


def bmp_rle(bpp, topdown=False):
    n = 1 << bpp
    rows = bottom_up(palette_index(colours=n), topdown)
    data = rle(rows, rle8_segment if bpp == 8 else rle4_segment)
    return bmp(40, W, H, bpp, 1 if bpp == 8 else 2, data, palette_colours(n), topdown=topdown)


def bmp_seeds():
    m565 = (0xF800, 0x07E0, 0x001F)
    m555 = (0x7C00, 0x03E0, 0x001F)
    m4444 = (0x0F00, 0x00F0, 0x000F, 0xF000)
    m888 = (0x00FF0000, 0x0000FF00, 0x000000FF)
    m8888 = (0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    return {
        "bmp_os2_1bit.bmp": bmp_indexed(12, 1),
        "bmp_os2_4bit.bmp": bmp_indexed(12, 4),
        "bmp_os2_8bit.bmp": bmp_indexed(12, 8),
        "bmp_os2_24bit.bmp": bmp_rgb(12, 24),
        "bmp_v3_1bit.bmp": bmp_indexed(40, 1),
        "bmp_v3_4bit.bmp": bmp_indexed(40, 4),
        "bmp_v3_4bit_12colours.bmp": bmp_indexed(40, 4, colours=12),
        "bmp_v3_8bit.bmp": bmp_indexed(40, 8),
        "bmp_v3_8bit_topdown.bmp": bmp_indexed(40, 8, topdown=True),
        "bmp_v3_16bit_555.bmp": bmp_rgb(40, 16),
        "bmp_v3_16bit_565_bitfields.bmp": bmp_rgb(40, 16, 3, m565),
        "bmp_v3_24bit.bmp": bmp_rgb(40, 24),
        "bmp_v3_24bit_topdown.bmp": bmp_rgb(40, 24, topdown=True),
        "bmp_v3_32bit.bmp": bmp_rgb(40, 32),
        "bmp_v3_32bit_bitfields.bmp": bmp_rgb(40, 32, 3, m888),
        "bmp_v3_rle8.bmp": bmp_rle(8),
        "bmp_v3_rle4.bmp": bmp_rle(4),
        "bmp_v3_rle8_topdown.bmp": bmp_rle(8, topdown=True),
        "bmp_52_16bit_555_bitfields.bmp": bmp_rgb(52, 16, 3, m555),
        "bmp_56_32bit_alpha_bitfields.bmp": bmp_rgb(56, 32, 3, m8888, alpha=True),
        "bmp_56_16bit_4444_bitfields.bmp": bmp_rgb(56, 16, 3, m4444, alpha=True),
        "bmp_v4_32bit_alpha.bmp": bmp_rgb(108, 32, 3, m8888, alpha=True),
        "bmp_v4_32bit_no_alpha_mask.bmp": bmp_rgb(108, 32, 3, m888),
        "bmp_v4_16bit_565.bmp": bmp_rgb(108, 16, 3, m565),
        "bmp_v5_8bit.bmp": bmp_indexed(124, 8),
        "bmp_v5_32bit_alpha.bmp": bmp_rgb(124, 32, 3, m8888, alpha=True),
        "bmp_v5_24bit_topdown.bmp": bmp_rgb(124, 24, topdown=True),
    }


# --- GIF -------------------------------------------------------------------

def lzw(indices, min_code_size):
    """GIF LZW with variable code widths, a clear code at the start and when the table fills."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    codes = []

    def reset():
        return {bytes((i,)): i for i in range(clear)}, end + 1, min_code_size + 1

    table, next_code, width = reset()
    codes.append((clear, width))
    prefix = b""
    for v in indices:
        candidate = prefix + bytes((v,))
        if candidate in table:
            prefix = candidate
            continue
        codes.append((table[prefix], width))
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << width) and width < 12:
                width += 1
        else:
            codes.append((clear, width))
            table, next_code, width = reset()
        prefix = bytes((v,))
    if prefix:
        codes.append((table[prefix], width))
    codes.append((end, width))
    acc = nbits = 0
    out = bytearray()
    for code, w in codes:
        acc |= code << nbits
        nbits += w
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
    if nbits:
        out.append(acc & 0xFF)
    blocks = b"".join(bytes((len(out[i:i + 255]),)) + out[i:i + 255] for i in range(0, len(out), 255))
    return bytes((min_code_size,)) + blocks + b"\0"


def colour_table(colours, size_bits):
    cols = list(colours) + [(0, 0, 0)] * ((2 << size_bits) - len(colours))
    return b"".join(bytes(c) for c in cols[:2 << size_bits])


def interlace_order(h):
    return [y for start, step in ((0, 8), (4, 8), (2, 4), (1, 2)) for y in range(start, h, step)]


def gif_frame(w, h, bits, left=0, top=0, local=None, interlaced=False, transparent=None, delay=10, disposal=1,
              shift=0):
    n = 1 << bits
    rows = [[(x // 2 + y + shift) % n for x in range(w)] for y in range(h)]
    order = interlace_order(h) if interlaced else range(h)
    indices = [v for y in order for v in rows[y]]
    gce = b""
    if transparent is not None or delay:
        flags = (disposal << 2) | (1 if transparent is not None else 0)
        gce = b"\x21\xf9\x04" + struct.pack("<BHB", flags, delay, transparent or 0) + b"\0"
    flags = (0x40 if interlaced else 0)
    table = b""
    if local:
        flags |= 0x80 | (bits - 1)
        table = colour_table(local, bits - 1)
    desc = b"\x2c" + struct.pack("<HHHHB", left, top, w, h, flags)
    return gce + desc + table + lzw(indices, max(2, bits))


def gif(w, h, frames, bits=8, global_colours=True, loop=False, version=b"GIF89a"):
    flags = 0
    table = b""
    if global_colours:
        flags = 0x80 | ((bits - 1) << 4) | (bits - 1)
        table = colour_table(palette_colours(1 << bits), bits - 1)
    out = version + struct.pack("<HHBBB", w, h, flags, 0, 0) + table
    if loop:
        out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    return out + b"".join(frames) + b"\x3b"


def gif_seeds():
    seeds = {}
    for bits in range(1, 9):
        # bits 1 still codes with a minimum code size of 2, as GIF requires.
        seeds[f"gif_codesize{max(2, bits)}_{1 << bits}colours.gif"] = gif(W, H, [gif_frame(W, H, bits)], bits=bits)
    seeds["gif_interlaced.gif"] = gif(W, 19, [gif_frame(W, 19, 4, interlaced=True)], bits=4)
    seeds["gif_transparent.gif"] = gif(W, H, [gif_frame(W, H, 4, transparent=3)], bits=4)
    seeds["gif87a.gif"] = gif(W, H, [gif_frame(W, H, 3, delay=0)], bits=3, version=b"GIF87a")
    local = palette_colours(16)[::-1]
    seeds["gif_local_palette.gif"] = gif(W, H, [gif_frame(W, H, 4, local=local)], global_colours=False)
    seeds["gif_frames_local_palettes.gif"] = gif(W, H, [
        gif_frame(W, H, 4, transparent=0, disposal=2),
        gif_frame(12, 8, 3, left=4, top=4, local=palette_colours(8), transparent=1, disposal=3, shift=2),
        gif_frame(W, H, 4, local=local, interlaced=True, shift=5),
    ], bits=4, loop=True)
    seeds["gif_frame_beyond_screen.gif"] = gif(12, 8, [gif_frame(W, H, 4, left=6, top=4)], bits=4)
    seeds["gif_first_frame_offset.gif"] = gif(W, H, [gif_frame(10, 6, 4, left=7, top=5, transparent=2)], bits=4)
    return seeds


# --- PNG -------------------------------------------------------------------

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_filter(raw_rows, bpp_bytes):
    """Each row with the next of the five filters in turn, so every unfilter path runs."""
    out = bytearray()
    prev = bytes(len(raw_rows[0])) if raw_rows else b""
    for i, row in enumerate(raw_rows):
        kind = i % 5
        line = bytearray()
        for x, v in enumerate(row):
            a = row[x - bpp_bytes] if x >= bpp_bytes else 0
            b = prev[x]
            c = prev[x - bpp_bytes] if x >= bpp_bytes else 0
            if kind == 0:
                p = 0
            elif kind == 1:
                p = a
            elif kind == 2:
                p = b
            elif kind == 3:
                p = (a + b) // 2
            else:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            line.append((v - p) & 0xFF)
        out += bytes((kind,)) + line
        prev = row
    return bytes(out)


def png_row(samples, depth):
    if depth >= 8:
        return b"".join(s.to_bytes(depth // 8, "big") for s in samples)
    out = bytearray()
    per = 8 // depth
    for i in range(0, len(samples), per):
        byte = 0
        for j, s in enumerate(samples[i:i + per]):
            byte |= s << (8 - depth * (j + 1))
        out.append(byte)
    return bytes(out)


def png(colour_type, depth, interlaced=False, plte=None, trns=None, w=W, h=H, window_bits=15, rows_beyond=0):
    """rows_beyond: that many rows more in the image data than the picture has."""
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    top = (1 << depth) - 1
    pic = picture(w, h)

    def samples(x, y):
        r, g, b = pic[y][x]
        if colour_type == 3:
            return [palette_index(w, h, 1 << depth)[y][x]]
        grey = (r * 299 + g * 587 + b * 114) // 1000
        vals = {0: [grey], 2: [r, g, b], 4: [grey, alpha_of(x, y, w, h)], 6: [r, g, b, alpha_of(x, y, w, h)]}
        return [v * top // 255 for v in vals[colour_type]]

    bpp_bytes = max(1, channels * depth // 8)
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
              (0, 1, 1, 2)] if interlaced else [(0, 0, 1, 1)]
    data = b""
    for x0, y0, dx, dy in passes:
        rows = [png_row([s for x in range(x0, w, dx) for s in samples(x, y)], depth) for y in range(y0, h, dy)]
        rows = [r for r in rows if r]
        if rows:
            data += png_filter(rows, bpp_bytes)
    data += data[:rows_beyond * (len(data) // h)]
    out = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour_type, 0, 0,
                                                                   1 if interlaced else 0))
    if plte:
        out += png_chunk(b"PLTE", b"".join(bytes(c) for c in plte))
    if trns is not None:
        out += png_chunk(b"tRNS", trns)
    # Two IDAT chunks: a decoder must join them.
    deflater = zlib.compressobj(9, zlib.DEFLATED, window_bits)
    z = deflater.compress(data) + deflater.flush()
    return out + png_chunk(b"IDAT", z[:len(z) // 2]) + png_chunk(b"IDAT", z[len(z) // 2:]) + png_chunk(b"IEND", b"")


def png_seeds():
    seeds = {}
    for depth in (1, 2, 4, 8, 16):
        seeds[f"png_grey{depth}.png"] = png(0, depth)
    seeds["png_grey8_interlaced.png"] = png(0, 8, interlaced=True)
    seeds["png_grey2_interlaced.png"] = png(0, 2, interlaced=True)
    seeds["png_grey8_trns.png"] = png(0, 8, trns=struct.pack(">H", 40))
    seeds["png_rgb8.png"] = png(2, 8)
    seeds["png_rgb16.png"] = png(2, 16)
    seeds["png_rgb16_interlaced.png"] = png(2, 16, interlaced=True)
    seeds["png_rgb8_trns.png"] = png(2, 8, trns=struct.pack(">HHH", 250, 250, 20))
    seeds["png_grey2_trns.png"] = png(0, 2, trns=struct.pack(">H", 1))
    seeds["png_grey16_trns.png"] = png(0, 16, trns=struct.pack(">H", 150 * 257))
    seeds["png_rgb16_trns.png"] = png(2, 16, trns=struct.pack(">HHH", 250 * 257, 250 * 257, 20 * 257))
    # Image data that is streamed rather than inflated whole: a smaller window, more rows than the picture.
    seeds["png_rgb8_window512.png"] = png(2, 8, window_bits=9)
    seeds["png_grey8_rows_beyond.png"] = png(0, 8, rows_beyond=2)
    for depth in (1, 2, 4, 8):
        n = 1 << depth
        seeds[f"png_palette{depth}.png"] = png(3, depth, plte=palette_colours(n))
    seeds["png_palette8_trns.png"] = png(3, 8, plte=palette_colours(256), trns=bytes(range(0, 256, 8)))
    seeds["png_palette4_trns_interlaced.png"] = png(3, 4, interlaced=True, plte=palette_colours(16),
                                                    trns=bytes((0, 128, 255, 64)))
    seeds["png_grey_alpha8.png"] = png(4, 8)
    seeds["png_grey_alpha16.png"] = png(4, 16)
    seeds["png_rgba8.png"] = png(6, 8)
    seeds["png_rgba16.png"] = png(6, 16)
    seeds["png_rgba8_interlaced.png"] = png(6, 8, interlaced=True)
    seeds["png_rgba8_1x1.png"] = png(6, 8, w=1, h=1)
    seeds["png_rgb8_interlaced_3x5.png"] = png(2, 8, interlaced=True, w=3, h=5)
    return seeds


# --- JPEG and WebP -----------------------------------------------------------

def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def jpeg_seeds(tmp):
    seeds = {}
    photo = pil_picture("RGB", 32, 24)

    def pil_jpeg(im, **options):
        buffer = io.BytesIO()
        im.save(buffer, "JPEG", quality=80, **options)
        return buffer.getvalue()

    seeds["jpeg_444.jpg"] = pil_jpeg(photo, subsampling=0)
    seeds["jpeg_422.jpg"] = pil_jpeg(photo, subsampling=1)
    seeds["jpeg_420.jpg"] = pil_jpeg(photo, subsampling=2)
    seeds["jpeg_grey.jpg"] = pil_jpeg(photo.convert("L"))
    # Pillow writes CMYK inverted, with the Adobe marker that says so.
    seeds["jpeg_cmyk_adobe.jpg"] = pil_jpeg(photo.convert("CMYK"))
    seeds["jpeg_progressive_pil.jpg"] = pil_jpeg(photo, progressive=True)
    ppm, pgm = os.path.join(tmp, "in.ppm"), os.path.join(tmp, "in.pgm")
    photo.save(ppm)
    photo.convert("L").save(pgm)
    out = os.path.join(tmp, "out.jpg")
    for name, options, source in (
            ("jpeg_progressive.jpg", ["-progressive"], ppm),
            ("jpeg_progressive_grey.jpg", ["-progressive"], pgm),
            ("jpeg_arithmetic.jpg", ["-arithmetic"], ppm),
            ("jpeg_arithmetic_progressive.jpg", ["-arithmetic", "-progressive"], ppm),
            ("jpeg_restart_every_block.jpg", ["-restart", "1B"], ppm),
            ("jpeg_restart_every_row.jpg", ["-restart", "1", "-sample", "2x2"], ppm),
            ("jpeg_rgb_components.jpg", ["-rgb"], ppm),
            ("jpeg_411.jpg", ["-sample", "4x1"], ppm),
            ("jpeg_optimized_huffman.jpg", ["-optimize", "-sample", "1x2"], ppm)):
        run("cjpeg", "-quality", "80", *options, "-outfile", out, source)
        seeds[name] = read(out)
    with open(os.path.join(tmp, "cmyk.jpg"), "wb") as f:
        f.write(seeds["jpeg_cmyk_adobe.jpg"])
    run("jpegtran", "-progressive", "-outfile", out, os.path.join(tmp, "cmyk.jpg"))
    seeds["jpeg_cmyk_adobe_progressive.jpg"] = read(out)
    return seeds


def webp_seeds(tmp):
    seeds = {}
    rgb, rgba = os.path.join(tmp, "rgb.png"), os.path.join(tmp, "rgba.png")
    pil_picture("RGB").save(rgb)
    pil_picture("RGBA").save(rgba)
    frames = []
    for i in range(3):
        path = os.path.join(tmp, f"frame{i}.png")
        im = pil_picture("RGBA").rotate(90 * i)
        im.save(path)
        frames.append(path)
    out = os.path.join(tmp, "out.webp")
    for name, options, source in (
            ("webp_lossy.webp", ["-q", "70"], rgb),
            ("webp_lossless.webp", ["-lossless"], rgb),
            ("webp_lossy_alpha.webp", ["-q", "70"], rgba),
            ("webp_lossy_alpha_uncompressed.webp", ["-q", "70", "-alpha_method", "0"], rgba),
            ("webp_lossless_alpha.webp", ["-lossless"], rgba)):
        run("cwebp", "-quiet", *options, source, "-o", out)
        seeds[name] = read(out)
    run("img2webp", "-loop", "0", "-d", "80", "-lossless", frames[0], "-lossy", "-q", "60", frames[1], "-lossless",
        frames[2], "-o", out)
    seeds["webp_animated_mixed.webp"] = read(out)
    run("img2webp", "-loop", "2", "-d", "50", "-lossy", "-q", "50", *frames, "-o", out)
    seeds["webp_animated_lossy.webp"] = read(out)
    run("img2webp", "-d", "50", "-lossless", *frames, "-o", out)
    seeds["webp_animated_lossless.webp"] = read(out)
    return seeds


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "fuzz", "corpus", "thumbnail")
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="ql-seeds-") as tmp:
        seeds = {**bmp_seeds(), **gif_seeds(), **png_seeds(), **jpeg_seeds(tmp), **webp_seeds(tmp)}
    for name, data in sorted(seeds.items()):
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
    print(f"{len(seeds)} seeds, {sum(map(len, seeds.values()))} bytes, in {out_dir}")


if __name__ == "__main__":
    main()
