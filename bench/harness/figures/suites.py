"""Our thumbnails of the public format test suites beside Pillow's, by PSNR.

For every file under the suites directory (tests/data/suites: PngSuite, the
BMP suite and the GIF, JPEG and WebP test images of other decoders), the
thumbnail each build serves at /thumb and the one Pillow makes of the same
file: first frame, any alpha (palette transparency included) flattened onto
white, thumbnail((320, 320), LANCZOS). The score is the PSNR of ours against
Pillow's thumbnail or against that thumbnail saved as a quality-85 JPEG,
whichever is higher (small sharp graphics lose more than 30 dB to JPEG
alone). Each file is matched (>= 30 dB), a placeholder on both sides (Pillow
refuses and we answer with the PNG placeholder), ours a placeholder while
Pillow decodes, ours decoded while Pillow refuses, or below 30 dB. Pillow is
wrong on some BMPs, so where the suite holds the same picture in a plain form
(pal4.bmp beside pal4rle.bmp, rgb24.bmp beside the bit-field variants) both
thumbnails are also scored against the twin's, and the twin says who is right."""
import io
import os
import urllib.error
import urllib.parse
import urllib.request
import warnings

import numpy as np
from PIL import Image

from ..builds import REPO
from ..tables import Table

ROUNDS = 1
BOX = (320, 320)
MATCH_DB = 30.0
# PSNR of identical pictures, so that averages and tables stay finite.
IDENTICAL_DB = 99.0
FORMATS = "bmp,gif,jpg,jpeg,png,webp"
# A thumbnail of the largest admitted picture takes a few seconds on a busy machine.
FETCH_TIMEOUT_S = 60

MATCHED = "matched"
BOTH_PLACEHOLDER = "both placeholder"
OURS_PLACEHOLDER = "ours placeholder, Pillow decodes"
PILLOW_REFUSES = "ours decodes, Pillow refuses"
BELOW = "below 30 dB"
NO_ANSWER = "no answer"
CLASSES = [MATCHED, BOTH_PLACEHOLDER, OURS_PLACEHOLDER, PILLOW_REFUSES, BELOW, NO_ANSWER]

# The same picture stored plainly, per file of the suites (paths relative to the suites directory).
# Files whose picture differs from any plain one (a one-colour palette, undefined pixels left by
# RLE skips, 2-3-1 bit channels) have none.
_BMPSUITE_PAL8 = ["pal8-0", "pal8os2", "pal8rle", "pal8topdown", "pal8v4", "pal8v5"]
_BMPSUITE_PAL8_Q = ["pal8offs", "pal8os2sp", "pal8os2v2", "pal8os2v2-16", "pal8oversizepal"]
_BMPSUITE_RGB24 = ["rgb16", "rgb16-565", "rgb16-565pal", "rgb24pal", "rgb32", "rgb32bf"]
_BMPSUITE_RGB24_Q = ["rgb24jpeg", "rgb24png", "rgb24largepal", "rgb24lprof", "rgb24prof",
                     "rgb32-111110", "rgb32bf-xbgr", "rgb32fakealpha"]
_BMPJS_BIT24 = ["bit16_565", "bit16_x444", "bit16_x555", "bit32"]
TWINS = {
    "bmp/bmpsuite/g/pal1wb.bmp": "bmp/bmpsuite/g/pal1.bmp",
    "bmp/bmpsuite/g/pal4rle.bmp": "bmp/bmpsuite/g/pal4.bmp",
    "bmp/bmpsuite/b/rletopdown.bmp": "bmp/bmpsuite/g/pal8.bmp",
    "bmp/bmp-js/bit4_RLE.bmp": "bmp/bmp-js/bit4.bmp",
    "bmp/bmp-js/bit8_RLE.bmp": "bmp/bmp-js/bit8.bmp",
    "bmp/x-image/yellow_rose-small-v5.bmp": "bmp/x-image/yellow_rose-small.bmp",
    **{f"bmp/bmpsuite/g/{n}.bmp": "bmp/bmpsuite/g/pal8.bmp" for n in _BMPSUITE_PAL8},
    **{f"bmp/bmpsuite/q/{n}.bmp": "bmp/bmpsuite/g/pal8.bmp" for n in _BMPSUITE_PAL8_Q},
    **{f"bmp/bmpsuite/g/{n}.bmp": "bmp/bmpsuite/g/rgb24.bmp" for n in _BMPSUITE_RGB24},
    **{f"bmp/bmpsuite/q/{n}.bmp": "bmp/bmpsuite/g/rgb24.bmp" for n in _BMPSUITE_RGB24_Q},
    **{f"bmp/bmp-js/{n}.bmp": "bmp/bmp-js/bit24.bmp" for n in _BMPJS_BIT24},
}


def suite_files(suites):
    files = []
    for dirpath, _, names in os.walk(suites):
        for name in names:
            if name.rsplit(".", 1)[-1].lower() in FORMATS.split(","):
                files.append(os.path.relpath(os.path.join(dirpath, name), suites))
    return sorted(files)


def fetch(url, timeout=FETCH_TIMEOUT_S):
    with urllib.request.urlopen(url, timeout=timeout) as answer:
        return answer.headers.get("Content-Type", ""), answer.read()


def our_thumbnails(bench, build, suites, files):
    """{path: (content type, bytes) or an error text}, from one run of the service."""
    server = bench.service(build, suites, settings=[f"IMAGE_FORMATS={FORMATS}"])
    answers = {}
    for rel in files:
        try:
            answers[rel] = fetch(server.url(f"/thumb/0/{urllib.parse.quote(rel)}"))
        except (OSError, urllib.error.HTTPError) as error:
            answers[rel] = f"{type(error).__name__}: {error}"
    bench.processes.stop(server)
    return answers


def flatten_on_white(im):
    """RGB of the first frame, alpha and palette transparency composed onto white."""
    im.seek(0)
    im.load()
    if im.mode in ("I", "I;16", "I;16B", "I;16L"):
        # 16-bit grey: Pillow's own conversion clips instead of scaling.
        grey = np.asarray(im, dtype=np.float64)
        im = Image.fromarray(np.clip(grey / 257.0 + 0.5, 0, 255).astype(np.uint8), "L")
    if im.mode in ("RGBA", "LA", "PA", "RGBa", "La") or "transparency" in im.info:
        rgba = np.asarray(im.convert("RGBA"), dtype=np.float64)
        alpha = rgba[..., 3:4] / 255.0
        rgb = rgba[..., :3] * alpha + 255.0 * (1.0 - alpha)
        return Image.fromarray(np.clip(rgb + 0.5, 0, 255).astype(np.uint8), "RGB")
    return im.convert("RGB")


def pillow_thumbnail(path):
    """Pillow's thumbnail, or the text of its refusal."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            with Image.open(path) as im:
                rgb = flatten_on_white(im)
        rgb.thumbnail(BOX, Image.LANCZOS)
        return rgb
    except Exception as error:  # Pillow refuses in many ways; every one counts as a refusal.
        return f"{type(error).__name__}: {error}"


def psnr(a, b):
    x = np.asarray(a, dtype=np.float64)
    y = np.asarray(b, dtype=np.float64)
    mse = float(np.mean((x - y) ** 2))
    return IDENTICAL_DB if mse == 0 else min(IDENTICAL_DB, 10.0 * np.log10(255.0 ** 2 / mse))


def as_jpeg85(im):
    buffer = io.BytesIO()
    im.save(buffer, "JPEG", quality=85)
    buffer.seek(0)
    return Image.open(buffer).convert("RGB")


def score(ours, reference):
    """Best PSNR of ours against the reference and its quality-85 JPEG; a note on sizes."""
    note = ""
    if ours.size != reference.size:
        dw, dh = abs(ours.size[0] - reference.size[0]), abs(ours.size[1] - reference.size[1])
        note = f"size {ours.size[0]}x{ours.size[1]} vs {reference.size[0]}x{reference.size[1]}"
        if max(dw, dh) > 1:
            note += " (differs by more than a pixel)"
        ours = ours.resize(reference.size, Image.LANCZOS)
    return max(psnr(ours, reference), psnr(ours, as_jpeg85(reference))), note


def twin_verdict(ours, pillow, twin):
    """Who agrees with the plain twin: ours, Pillow, both or neither; with both scores."""
    if isinstance(twin, str):
        return "twin refused by Pillow"
    if ours is None and isinstance(pillow, str):
        return "decoded on neither side"
    ours_db = score(ours, twin)[0] if ours is not None else None
    pillow_db = score(pillow, twin)[0] if not isinstance(pillow, str) else None
    ours_ok = ours_db is not None and ours_db >= MATCH_DB
    pillow_ok = pillow_db is not None and pillow_db >= MATCH_DB
    verdict = {(True, True): "both match the twin", (True, False): "ours right",
               (False, True): "Pillow right", (False, False): "neither matches the twin"}[(ours_ok, pillow_ok)]

    def figure(db):
        return "-" if db is None else f"{db:.1f}"
    return f"{verdict} (ours {figure(ours_db)} dB, Pillow {figure(pillow_db)} dB)"


def compare(suites, answers):
    rows = []
    twin_cache = {}
    for rel, answer in answers.items():
        pillow = pillow_thumbnail(os.path.join(suites, rel))
        ours, db, note = None, None, ""
        if isinstance(answer, str):
            kind, note = NO_ANSWER, answer
        else:
            content_type, body = answer
            placeholder = content_type.startswith("image/png")
            if not placeholder:
                ours = Image.open(io.BytesIO(body)).convert("RGB")
            if isinstance(pillow, str):
                kind = BOTH_PLACEHOLDER if placeholder else PILLOW_REFUSES
                note = pillow
            elif placeholder:
                kind = OURS_PLACEHOLDER
            else:
                db, note = score(ours, pillow)
                kind = MATCHED if db >= MATCH_DB else BELOW
        twin = ""
        if rel in TWINS and os.path.exists(os.path.join(suites, TWINS[rel])):
            if TWINS[rel] not in twin_cache:
                twin_cache[TWINS[rel]] = pillow_thumbnail(os.path.join(suites, TWINS[rel]))
            twin = f"twin {os.path.basename(TWINS[rel])}: " + twin_verdict(ours, pillow, twin_cache[TWINS[rel]])
        rows.append({"path": rel, "kind": kind, "db": db, "note": note, "twin": twin})
    return rows


def suite_of(rel):
    return "/".join(rel.split("/")[:-1][:2]) or "."


def report(label, rows, show_all):
    suites = sorted({suite_of(r["path"]) for r in rows})
    table = Table("suite", "files", "matched", "both ph.", "ours ph.", "Pillow refuses", "< 30 dB", "no answer")
    for suite in suites + ["all"]:
        mine = [r for r in rows if suite == "all" or suite_of(r["path"]) == suite]
        table.add(suite, len(mine), *[sum(r["kind"] == k for r in mine) for k in CLASSES])
    table.print(f"{label}: thumbnails beside Pillow's")
    print("Exceptions (neither matched nor a placeholder on both sides, or not both matching their twin):")
    for r in rows:
        if show_all or r["kind"] not in (MATCHED, BOTH_PLACEHOLDER) or (r["twin"] and "both match" not in r["twin"]):
            db = "" if r["db"] is None else f"{r['db']:.1f} dB"
            details = "; ".join(x for x in (db, r["note"][:120], r["twin"]) if x)
            print(f"  {r['path']}: {r['kind']}" + (f": {details}" if details else ""))


def options(p):
    p.add_argument("--suites", default=os.path.join(REPO, "tests", "data", "suites"), help="the suites' directory")
    p.add_argument("--all", action="store_true", help="list every file, not only the exceptions")


def run(bench):
    suites = os.path.realpath(bench.args.suites)
    files = suite_files(suites)
    if not files:
        raise SystemExit(f"no images under {suites}")
    bench.header(f"{len(files)} files of the suites under {suites}")
    for build in bench.builds:
        report(build.label, compare(suites, our_thumbnails(bench, build, suites, files)), bench.args.all)
