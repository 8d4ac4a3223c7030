#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit and black-box tests,
# the Debian package (built, unpacked and started), the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the browser tests in headless Chromium.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

"$root/scripts/install-deps.sh" --tests

echo "== build"
"$root/scripts/build.sh" "$root/build"

echo "== unit and black-box tests"
ctest --test-dir "$root/build" --no-tests=error --output-on-failure -j "$jobs" --timeout 300

echo "== Debian package"
"$root/tests/package/run.sh" "$root/build"

echo "== unit tests under ASan and UBSan"
san="$root/build-sanitize"
"$root/scripts/build.sh" "$san" -DCMAKE_BUILD_TYPE=Debug -DQL_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$san" --no-tests=error --output-on-failure -j "$jobs" -L unit --timeout 600

echo "== browser tests"
"$root/tests/browser/run.sh" "$root/build/bin/quartzLens"
