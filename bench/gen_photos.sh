#!/usr/bin/env bash
# Writes COUNT photo-like 12-megapixel JPEGs (4000x3000) into DIR: smooth colour
# fields from upsampled noise, a lighting gradient and fine grain, so that they
# compress and decode like camera pictures rather than flat colour.
# Usage: bench/gen_photos.sh DIR [COUNT]
set -euo pipefail
dir=${1:?usage: gen_photos.sh DIR [COUNT]}
count=${2:-20}
width=4000
height=3000
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for ((i = 0; i < count; i++)); do
  out="$dir/photo_$(printf '%03d' "$i").jpg"
  [[ -s $out ]] && continue
  for band in 0 1 2; do
    # Coarse noise upsampled 24x: blobs the size of objects in a scene.
    vips gaussnoise "$work/coarse$band.v" $((width / 24 + 1)) $((height / 24 + 1)) \
      --mean 128 --sigma 55 --seed $((i * 7 + band))
    vips resize "$work/coarse$band.v" "$work/field$band.v" 24 --kernel cubic
  done
  vips bandjoin "$work/field0.v $work/field1.v $work/field2.v" "$work/fields.v"
  vips extract_area "$work/fields.v" "$work/scene.v" 0 0 $width $height
  # Light falling off from left to right, as in a real exposure.
  vips xyz "$work/xy.v" $width $height
  vips extract_band "$work/xy.v" "$work/x.v" 0
  vips linear -- "$work/x.v" "$work/light.v" -0.012 20
  vips add "$work/scene.v" "$work/light.v" "$work/lit.v"
  # Sensor grain, slightly blurred as a lens and demosaicing would leave it.
  vips gaussnoise "$work/grain.v" $width $height --mean 0 --sigma 10 --seed $((i + 1000))
  vips gaussblur "$work/grain.v" "$work/soft.v" 0.7
  vips add "$work/lit.v" "$work/soft.v" "$work/photo.v"
  vips cast "$work/photo.v" "$work/photo8.v" uchar
  vips copy "$work/photo8.v" "$out[Q=92]" --interpretation srgb
done
ls -l "$dir" | tail -n +2 | awk '{s += $5} END {printf "%d photos, %.1f MB on average\n", NR, s / NR / 1048576}'
