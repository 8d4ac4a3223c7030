#!/usr/bin/env bash
# Installs what is missing, builds, and starts the service.
# Every argument is passed to the program: ./scripts/start.sh SCAN_DIRS=~/Pictures PORT=9000
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build" >/dev/null
exec "$root/build/bin/quartzLens" "$@"
