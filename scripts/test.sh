#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit and black-box tests,
# the Debian package (built, unpacked and started), the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, the threaded subsystems' tests
# under ThreadSanitizer, the fuzz targets for a bounded time, and the browser tests
# in headless Chromium. Each sanitizer has a build tree of its own (build-sanitize/,
# build-tsan/, build-fuzz/), built only as far as it needs.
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
"$root/scripts/build.sh" "$san" --target quartzLens --target ql_unit_tests -DCMAKE_BUILD_TYPE=Debug -DQL_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$san" --no-tests=error --output-on-failure -j "$jobs" -L unit --timeout 600

echo "== index, watcher and server tests under ThreadSanitizer (Clang, which also checks the lock annotations of every source)"
tsan="$root/build-tsan"
"$root/scripts/build.sh" "$tsan" --target quartzLens --target ql_test_index --target ql_test_watch --target ql_test_web \
  -DCMAKE_CXX_COMPILER=clang++ -DQL_TSAN=ON
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
  ctest --test-dir "$tsan" --no-tests=error --output-on-failure -j "$jobs" -L tsan --timeout 900

echo "== fuzz targets, 20 s each (Clang, libFuzzer with ASan and UBSan)"
"$root/scripts/fuzz.sh" 20

echo "== browser tests"
"$root/tests/browser/run.sh" "$root/build/bin/quartzLens"
