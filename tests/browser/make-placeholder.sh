#!/usr/bin/env bash
# Draws static/default.png, the picture shown where a thumbnail cannot be made:
# a 320x320 soft grey square with a simple picture glyph (a framed landscape with
# a sun), drawn eight times larger and brought down with Lanczos for smooth edges.
# Needs Debian's python3-pil (./scripts/install-deps.sh --bench).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
/usr/bin/python3 - "$root/static/default.png" <<'PY'
import sys
from PIL import Image, ImageDraw

SIZE, SCALE = 320, 8
BACKGROUND, INK = (0xec, 0xec, 0xee), (0xc4, 0xc6, 0xcc)


def s(*values):
    return [v * SCALE for v in values]


image = Image.new("RGB", (SIZE * SCALE,) * 2, BACKGROUND)
draw = ImageDraw.Draw(image)
# The frame: 120 x 96 at (100, 112), corners of radius 14, a stroke of 7 centred on its edge.
draw.rounded_rectangle(s(96.5, 108.5, 223.5, 211.5), radius=17.5 * SCALE, outline=INK, width=7 * SCALE)
draw.ellipse(s(126, 131, 148, 153), fill=INK)  # the sun
# The hills, outlined by a stroke of 4 with round joins.
hills = [(108, 200), (146, 164), (168, 184), (186, 170), (212, 200)]
points = [tuple(s(x, y)) for x, y in hills]
draw.polygon(points, fill=INK)
draw.line(points + points[:2], fill=INK, width=4 * SCALE, joint="curve")
image.resize((SIZE, SIZE), Image.LANCZOS).save(sys.argv[1], optimize=True)
print("wrote", sys.argv[1])
PY
