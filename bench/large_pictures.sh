#!/usr/bin/env bash
# Thumbnails of large PNG, GIF and BMP pictures, 8000 x 6000 (48 Mpx) and
# 16,000 x 11,000 (176 Mpx), for a build and (optionally) a base build in one
# run, alternating which goes first round by round: each picture's thumbnail
# made in process by bench/thumb_main of that build, in a fresh process pinned
# to one core, with its clock and CPU time and its peak resident size above that
# of the same program making the thumbnail of a small picture ("failed": the
# placeholder). The pictures are bands of four colours, as the decode-bounds
# tests make them: PNG RGB, PNG grey interlaced (Adam7), GIF, GIF interlaced,
# BMP of 8 bits and of 1 bit a pixel.
#
#   bash bench/large_pictures.sh BUILD [BASE_BUILD]    (trees configured with -DQL_BENCH=ON)
#   QL_BENCH_DIR=DIR           generated pictures (default /tmp/ql-large-pictures), kept
#   QL_BENCH_ROUNDS=N          rounds (default 3)
#   QL_BENCH_SERVER_CPUS=LIST  the first of these cores runs thumb_main (default 11)
# Needs Debian's python3-pil and python3-numpy.
set -euo pipefail
# shellcheck source=side_by_side_lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/side_by_side_lib.sh"
bench_need taskset /usr/bin/time /usr/bin/python3

builds=("$(realpath "${1:?usage: large_pictures.sh BUILD [BASE_BUILD]}")")
labels=(service)
if [[ -n "${2:-}" ]]; then
  builds+=("$(realpath "$2")")
  labels+=(base)
fi
for b in "${builds[@]}"; do ninja -C "$b" thumb_main >/dev/null; done
rounds=${QL_BENCH_ROUNDS:-3}
data=${QL_BENCH_DIR:-/tmp/ql-large-pictures}
core=${server_cpus%%,*}
mkdir -p "$data"

/usr/bin/python3 - "$data" "$bench_here" <<'PY'
import os, sys
import numpy
from PIL import Image
out = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from png_writer import write_png
colours = [(200, 40, 40), (40, 200, 40), (40, 40, 200), (230, 230, 60)]
def banded(mode, w, h, two=False):
    im = Image.new(mode, (w, h))
    if mode == "P":
        im.putpalette([c for rgb in (colours[:2] if two else colours) for c in rgb])
    for band in range(4):
        box = (0, band * h // 4, w, (band + 1) * h // 4)
        value = {"RGB": colours[band], "L": colours[band][0]}.get(mode, band % 2 if two else band)
        im.paste(value, box)
    return im
for name, (w, h) in {"48mpx": (8000, 6000), "176mpx": (16000, 11000)}.items():
    def path(kind):
        stem, ext = kind.split(".")
        return os.path.join(out, f"{stem}-{name}.{ext}")
    pictures = {
        "rgb.png": lambda p: banded("RGB", w, h).save(p, compress_level=1),
        # Adam7, which Pillow cannot write.
        "interlaced-grey.png": lambda p: write_png(p, numpy.asarray(banded("L", w, h)), interlaced=True, level=1),
        "plain.gif": lambda p: banded("P", w, h).save(p, interlace=False),
        "interlaced.gif": lambda p: banded("P", w, h).save(p, interlace=True),
        "8bit.bmp": lambda p: banded("P", w, h).save(p),
        "1bit.bmp": lambda p: banded("1", w, h).save(p),  # bands alternate black and white
    }
    for kind, write in pictures.items():
        if not os.path.exists(path(kind)):
            write(path(kind))
Image.new("RGB", (640, 480)).save(os.path.join(out, "small.png"))
PY

# One thumbnail in a fresh process: "MS CPU_MS PEAK_MB", or "failed - PEAK_MB".
thumb_once() {  # BUILD PICTURE
  local line peak
  line=$(printf '%s\t%s\n' "$2" "$bench_work/out.jpg" |
    /usr/bin/time -f '%M' -o "$bench_work/peak.txt" taskset -c "$core" "$1/bin/thumb_main")
  peak=$(awk '{printf "%.0f", $1 / 1024}' "$bench_work/peak.txt")
  [[ $line == failed ]] && line="failed -"
  echo "$line $peak"
}

echo "== thumb_main on core $core; $rounds rounds"
bench_noise "before starting"
pictures=("$data"/rgb-*.png "$data"/interlaced-grey-*.png "$data"/plain-*.gif "$data"/interlaced-*.gif
  "$data"/8bit-*.bmp "$data"/1bit-*.bmp)
for r in $(seq 1 "$rounds"); do
  order=("${!builds[@]}")
  ((r % 2 == 1)) || mapfile -t order < <(printf '%s\n' "${order[@]}" | tac)
  for i in "${order[@]}"; do
    read -r _ _ base_peak < <(thumb_once "${builds[$i]}" "$data/small.png")
    for p in "${pictures[@]}"; do
      read -r ms cpu peak < <(thumb_once "${builds[$i]}" "$p")
      printf 'round %d %-8s %-28s %9s ms %9s ms CPU  peak %+d MB (%d MB; %d MB for a small picture)  %s\n' "$r" \
        "${labels[$i]}" "$(basename "$p")" "$ms" "$cpu" $((peak - base_peak)) "$peak" "$base_peak" \
        "$(du -h "$p" | cut -f1)"
    done
  done
done
bench_noise "after the rounds"
