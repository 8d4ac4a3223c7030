"""Pictures for the figures, made with Pillow and NumPy and kept under the data
directory, each made once.

Two kinds of photograph: a camera's (bench/gen_photos.py: smooth colour fields
from upsampled noise, a lighting gradient and fine grain, at quality 92 with
full chroma, about 5 MB at 12 megapixels), for the figures that serve
photographs; and one with the spectrum of a photograph (about the same energy
in every octave down to a few pixels, colour at the coarse scales only, a few
objects with sharp, slightly soft edges, light falling off from left to right
and sensor grain), in every format, for the thumbnailer's own figures. A
screenshot is a desktop of windows with flat panels, text and icons over a
blurred photograph; a scanned page, text and a dithered picture in black and
white. Every picture is made with the seeds, octaves and sizes the figures
have always used, so that their figures stay comparable from run to run."""
import os
import shutil
import subprocess
import sys

import numpy
from PIL import Image, ImageDraw, ImageFilter, ImageFont

from .builds import BENCH

PHOTO_SIZE = (4000, 3000)  # 12 megapixels
SAVE = {  # how each format of a photo set is written: a camera's JPEG, an editor's PNG, GIF and WebP
    "jpg": ("JPEG", {"quality": 92, "subsampling": "4:2:0"}),
    "png": ("PNG", {}),
    "gif": ("GIF", {}),
    "webp": ("WEBP", {"quality": 80}),
}


def upsampled_noise(rng, width, height, scale):
    """Normal noise on a grid SCALE pixels apart, smoothly upsampled to the frame."""
    grid = rng.normal(0.0, 1.0, (height // scale + 2, width // scale + 2)).astype(numpy.float32)
    layer = Image.fromarray(grid, "F").resize((width + 2 * scale, height + 2 * scale), Image.Resampling.BICUBIC)
    return numpy.asarray(layer)[:height, :width]


def octaves(rng, width, height, scales):
    total = numpy.zeros((height, width), numpy.float32)
    for s in scales:
        total += s**0.25 * upsampled_noise(rng, width, height, s)
    return total


OCTAVES = (1024, 512, 256, 128, 64, 32, 16, 8, 4)  # pixels, from the coarsest


def photo(width, height, seed, fitted=True):
    """A photograph's pixels, float32 of HEIGHT x WIDTH x 3 in 0..255. FITTED
    keeps the octaves that fit four times into the frame and sizes the objects
    by the frame (the PNG kinds, of many sizes); otherwise every octave is there
    and the objects are 40 to 600 pixels across (the 12-megapixel sets)."""
    rng = numpy.random.default_rng(seed)
    scales = [s for s in OCTAVES if not fitted or s * 4 <= max(width, height)]
    luminance = octaves(rng, width, height, scales)
    luminance *= 45.0 / luminance.std()
    image = numpy.empty((height, width, 3), numpy.float32)
    for c in range(3):
        colour = octaves(rng, width, height, scales[:4])
        image[:, :, c] = 128 + luminance + colour * (20.0 / colour.std())
    del luminance
    mask = Image.new("L", (width, height), 0)
    draw = ImageDraw.Draw(mask)
    for _ in range(40):
        x, y = rng.integers(0, width), rng.integers(0, height)
        if fitted:
            rx, ry = rng.integers(width // 100 + 2, width // 7 + 3), rng.integers(height // 100 + 2, height // 5 + 3)
        else:
            rx, ry = rng.integers(40, 600), rng.integers(40, 600)
        draw.ellipse((x - rx, y - ry, x + rx, y + ry), fill=int(rng.integers(60, 255)))
    mask = numpy.asarray(mask.filter(ImageFilter.GaussianBlur(1.0)), numpy.float32)
    image += (mask[:, :, None] - 128) * 0.5
    del mask
    image += numpy.linspace(20, -25, width, dtype=numpy.float32)[None, :, None]
    image += rng.normal(0.0, 3.0, image.shape).astype(numpy.float32)
    return numpy.clip(image, 0, 255, out=image)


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
        x1 = min(width - 1, x0 + int(rng.integers(width // 4, width // 2)))
        y1 = min(height - 1, y0 + int(rng.integers(height // 4, height // 2)))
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
    inset = as_image(photo(pw, ph, seed + 200)).convert("L").convert("1")
    page.paste(inset.convert("L"), (width // 4, height // 3 + 40))
    pixels = numpy.asarray(page, numpy.float32).copy()
    specks = rng.random(pixels.shape) < 0.0005
    pixels[specks] = 255 - pixels[specks]
    return numpy.repeat(pixels[:, :, None], 3, 2)


def as_image(pixels):
    return Image.fromarray(pixels.astype(numpy.uint8), "RGB")


def save(path, write):
    """WRITE(temporary path) and then the rename, so that PATH is whole or absent."""
    part = path + ".part"
    write(part)
    os.replace(part, path)


def photo_sets(data, formats, count):
    """Folders data/set-FORMAT of COUNT 12-megapixel photographs, photo_000.FORMAT
    and on, the same pictures in every format: {format: folder}."""
    folders = {fmt: os.path.join(data, f"set-{fmt}") for fmt in formats}
    for folder in folders.values():
        os.makedirs(folder, exist_ok=True)
    for i in range(count):
        paths = {fmt: os.path.join(folder, f"photo_{i:03d}.{fmt}") for fmt, folder in folders.items()}
        missing = [fmt for fmt, p in paths.items() if not os.path.exists(p)]
        if missing:
            picture = as_image(photo(*PHOTO_SIZE, seed=i, fitted=False))
            for fmt in missing:
                kind, options = SAVE[fmt]
                save(paths[fmt], lambda p: picture.save(p, kind, **options))
    return folders


def camera_photos(data, count):
    """data/photos: COUNT camera photographs of 12 megapixels, photo_000.jpg and on."""
    folder = os.path.join(data, "photos")
    generate_photos(folder, count)
    return folder


def large_jpeg(data):
    """A camera photograph of 43 megapixels (7600 x 5680, even light), saved
    progressive with 4:2:0 chroma as cameras and editors do, about 11 MB:
    data/large/large.jpg."""
    path = os.path.join(data, "large", "large.jpg")
    if not os.path.exists(path):
        made = os.path.join(data, "large-made")
        generate_photos(made, 1, "--size", "7600x5680", "--progressive", "--even-light", "--seed", "3")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.replace(os.path.join(made, "photo_000.jpg"), path)
        shutil.rmtree(made)
    return path


def generate_photos(folder, count, *options):
    subprocess.run([sys.executable, os.path.join(BENCH, "gen_photos.py"), *options, folder, str(count)], check=True,
                   stdout=subprocess.DEVNULL)
