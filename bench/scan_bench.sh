#!/usr/bin/env bash
# Initial-scan speed against find(1), and resident memory per indexed record.
#   bench/scan_bench.sh BUILD_DIR [FILES_FOR_SPEED] [FILES_FOR_MEMORY]
# BUILD_DIR must be configured with -DQL_BENCH=ON. Libraries are generated under
# /tmp once and reused (same seed, same tree). Memory: (RSS after the scan and a
# first snapshot - the same figure for an empty directory) / records.
set -euo pipefail

build=${1:?usage: scan_bench.sh BUILD_DIR [FILES_FOR_SPEED] [FILES_FOR_MEMORY]}
speed_files=${2:-100000}
memory_files=${3:-1000000}
here=$(cd "$(dirname "$0")" && pwd)
scan="$build/bin/scan_main"

ninja -C "$build" scan_main >/dev/null

library() {  # library FILES IMAGE_RATIO -> prints its directory, generating it when missing
  local dir=/tmp/ql_bench_lib_$1_$2
  if [[ ! -f $dir.done ]]; then
    rm -rf "$dir"
    python3 "$here/gen_library.py" --out "$dir" --files "$1" --image-ratio "$2" --seed 1 >&2
    touch "$dir.done"
  fi
  echo "$dir"
}

speed_lib=$(library "$speed_files" 0.8)
echo "== initial scan of $speed_files files vs find (warm cache)"
hyperfine --warmup 2 --runs 10 -N \
  "find $speed_lib -printf '%s %T@ %p\n'" \
  "$scan --quiet $speed_lib"

# Every file an image, so that the record count equals the file count.
memory_lib=$(library "$memory_files" 1.0)
empty=$(mktemp -d)
trap 'rm -rf "$empty"' EXIT
echo "== resident memory per record at $memory_files files"
base=$("$scan" "$empty" | sed -n 's/.*rss_after=\([0-9]*\).*/\1/p')
line=$("$scan" "$memory_lib" | tail -1)
records=$(sed -n 's/records=\([0-9]*\).*/\1/p' <<<"$line")
after=$(sed -n 's/.*rss_after=\([0-9]*\).*/\1/p' <<<"$line")
echo "empty library RSS: $base bytes; after scan: $after bytes; records: $records"
echo "bytes per record: $(( (after - base) / records ))"
