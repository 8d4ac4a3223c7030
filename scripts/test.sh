#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, in three build trees:
#   build/           (release, g++): the unit and black-box tests, then the Debian
#                    package (built, unpacked and started);
#   build-sanitize/  (Clang, AddressSanitizer and UndefinedBehaviorSanitizer): every
#                    unit test, then each fuzz target for 20 s from its seed corpus;
#   build-tsan/      (Clang, ThreadSanitizer): the tests of the threaded subsystems
#                    (QL_TSAN_SUBSYSTEMS in tests/CMakeLists.txt);
# and the browser tests in headless Chromium against the release binary, in the
# processor that the last fuzz target leaves idle. The Clang trees also check the
# lock annotations of every source. Each tree is built only as far as its tests need,
# through ccache where it is installed (a later run, in any clone, reuses what this
# one compiled). Each step's time is printed as it ends, and all of them at the end.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

step_names=()
step_seconds=()
step_start=0
begin() {
  echo "== $1"
  step_names+=("$1")
  step_start=$EPOCHREALTIME
}
end() {
  local seconds
  seconds=$(awk -v a="$step_start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')
  step_seconds+=("$seconds")
  echo "-- ${step_names[-1]}: $seconds s"
}
summary() {
  echo "== step times"
  for i in "${!step_seconds[@]}"; do
    printf '%5s s  %s\n' "${step_seconds[$i]}" "${step_names[$i]}"
  done
}
trap summary EXIT

# As root the tests run in a PID namespace of their own: start-up's port reclamation,
# which may end every instance of the program on the machine, then finds only those
# that the tests started, never a service running beside them nor another run's.
isolated() {
  if [[ $(id -u) -eq 0 ]] && unshare --pid --fork --mount-proc true 2>/dev/null; then
    unshare --pid --fork --mount-proc "$@"
  else
    "$@"
  fi
}

begin "dependencies"
"$root/scripts/install-deps.sh" --tests
end

begin "build: release"
"$root/scripts/build.sh" "$root/build"
end

begin "unit and black-box tests"
isolated ctest --test-dir "$root/build" --no-tests=error --output-on-failure -j "$jobs" --timeout 300
end

begin "Debian package"
"$root/tests/package/run.sh" "$root/build"
end

begin "build: ASan and UBSan (Clang), unit tests and fuzz targets"
"$root/scripts/build.sh" --tree sanitize --target quartzLens --target ql_unit_tests --target ql_fuzz
end

begin "unit tests under ASan and UBSan"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  isolated ctest --test-dir "$root/build-sanitize" --no-tests=error --output-on-failure -j "$jobs" -L unit --timeout 600
end

begin "build: ThreadSanitizer (Clang), the threaded subsystems' tests"
"$root/scripts/build.sh" --tree tsan --target ql_unit_tests
end

begin "threaded subsystems' tests under ThreadSanitizer"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
  isolated ctest --test-dir "$root/build-tsan" --no-tests=error --output-on-failure -j "$jobs" -L tsan --timeout 900
end

begin "fuzz targets, 20 s each (libFuzzer, ASan and UBSan), and the browser tests"
"$root/scripts/fuzz.sh" 20 -- "$root/tests/browser/run.sh" "$root/build/bin/quartzLens"
end
