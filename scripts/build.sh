#!/usr/bin/env bash
# Configures (once) and builds a tree, mirroring the install layout:
#   build.sh [BUILD_DIR | --tree NAME] [--target NAME]... [CMAKE_ARGS...]
# BUILD_DIR (default build/) is the release tree, g++ unless CMAKE_ARGS say otherwise.
# --tree names one of the test trees, always configured the same way, whoever builds it:
#   sanitize  build-sanitize/: Clang, ASan and UBSan, the fuzz targets beside the unit tests
#   tsan      build-tsan/: Clang, ThreadSanitizer, the threaded subsystems' tests
# Without --target everything is built, the tests too when GoogleTest is present.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tree_args=()
if [[ "${1:-}" == --tree ]]; then
  case "${2:-}" in
    sanitize) tree_args=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DQL_FUZZ=ON) ;;
    tsan) tree_args=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DQL_TSAN=ON) ;;
    *) echo "build.sh: unknown tree '${2:-}' (sanitize or tsan)" >&2; exit 2 ;;
  esac
  build="$root/build-$2"
  shift 2
else
  build="${1:-$root/build}"
  shift || true
fi
targets=()
while [[ "${1:-}" == --target ]]; do
  targets+=("$2")
  shift 2
done
# Configuring again is cheap, and picks up packages installed since the last time.
if [[ -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" "${tree_args[@]}" "$@" >/dev/null
else
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${tree_args[@]}" "$@" >/dev/null
fi
ninja -C "$build" "${targets[@]}"
