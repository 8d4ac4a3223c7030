#!/usr/bin/env bash
# Draws static/default.png, the picture shown where a thumbnail cannot be made:
# a 320x320 soft grey square with a simple picture glyph. Needs the vips CLI (libvips-tools).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat >"$work/placeholder.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="320" height="320" viewBox="0 0 320 320">
  <rect width="320" height="320" fill="#ececee"/>
  <rect x="100" y="112" width="120" height="96" rx="14" fill="none" stroke="#c4c6cc" stroke-width="7"/>
  <circle cx="137" cy="142" r="11" fill="#c4c6cc"/>
  <path d="M108 200 L146 164 L168 184 L186 170 L212 200 Z" fill="#c4c6cc" stroke="#c4c6cc" stroke-width="4" stroke-linejoin="round"/>
</svg>
SVG

vips copy "$work/placeholder.svg" "$work/placeholder.v"
# Drop the alpha channel the SVG loader adds: the picture is opaque.
vips extract_band "$work/placeholder.v" "$work/rgb.v" 0 --n 3
vips pngsave "$work/rgb.v" "$root/static/default.png" --compression 9 --strip
echo "wrote $root/static/default.png"
