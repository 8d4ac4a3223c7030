#!/usr/bin/env bash
# Thumbnail time per image, our thumbnailer in process beside Pillow (with draft
# mode for JPEG) in the same run, for 12-megapixel JPEG, PNG, GIF and WebP
# pictures, and the quality of every thumbnail as PSNR against a reference of
# the same size made from a full decode with Lanczos. See thumb_bench.py.
# Usage: bench/thumb_bench.sh BUILD_DIR [PICTURES_PER_FORMAT] [ROUNDS] [BOX]
# BUILD_DIR is configured with -DQL_BENCH=ON; ./scripts/install-deps.sh --bench
# installs python3-pil and python3-numpy. Pictures are generated once under
# $QL_BENCH_DIR (default /tmp/ql-thumb-bench).
set -euo pipefail
build=$(realpath "${1:?usage: thumb_bench.sh BUILD_DIR [PICTURES_PER_FORMAT] [ROUNDS] [BOX]}")
count=${2:-4}
rounds=${3:-5}
box=${4:-320x320}
here=$(cd "$(dirname "$0")" && pwd)
work=${QL_BENCH_DIR:-/tmp/ql-thumb-bench}
python=/usr/bin/python3  # Debian's, with python3-pil and python3-numpy
ninja -C "$build" thumb_main >/dev/null
"$python" "$here/thumb_bench.py" generate "$work/set" "$count"
"$python" "$here/thumb_bench.py" measure "$build/bin/thumb_main" "$work/set" "$work/out" "$rounds" "$box"
