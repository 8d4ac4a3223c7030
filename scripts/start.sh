#!/usr/bin/env bash
# Installs what is missing, builds the service (not the tests), and starts it.
# Every argument is passed to the program: ./scripts/start.sh SCAN_DIRS=~/Pictures PORT=9000
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
# Quiet unless it fails; then the compiler's messages are what matters.
if ! build_output="$("$root/scripts/build.sh" "$root/build" --target quartzLens 2>&1)"; then
  echo "$build_output" >&2
  exit 1
fi
exec "$root/build/bin/quartzLens" "$@"
