#!/usr/bin/env bash
# Configures (once) and builds the release tree in build/ (or $1), mirroring the install layout.
#   build.sh [BUILD_DIR] [--target NAME]... [CMAKE_ARGS...]
# Without --target everything is built, the tests too when GoogleTest is present.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
shift || true
targets=()
while [[ "${1:-}" == --target ]]; do
  targets+=("$2")
  shift 2
done
# Configuring again is cheap, and picks up packages installed since the last time.
if [[ -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" "$@" >/dev/null
else
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
fi
ninja -C "$build" "${targets[@]}"
