#!/usr/bin/env bash
# Configures (once) and builds the release tree in build/ (or $1), mirroring the install layout.
# Further arguments go to cmake; QL_TARGETS, when set, names the only targets to build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
shift || true
# Configuring again is cheap, and picks up packages installed since the last time.
if [[ -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" "$@" >/dev/null
else
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
fi
# shellcheck disable=SC2086 # a list of target names
ninja -C "$build" ${QL_TARGETS:-}
