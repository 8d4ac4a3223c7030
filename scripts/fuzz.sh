#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with Clang in build-fuzz/ and runs each one
# from its seed corpus for a bounded time, as many at once as there are processors:
#   ./scripts/fuzz.sh [seconds per target, default 20]
# New inputs and crash reproducers go to build-fuzz/fuzz-runs/<target>/, never to
# the committed corpus; a crash fails the script and names its reproducer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-20}"
build="$root/build-fuzz"
runs="$build/fuzz-runs"

"$root/scripts/build.sh" "$build" --target ql_fuzz \
  -DCMAKE_CXX_COMPILER=clang++ -DQL_FUZZ=ON -DQL_TESTS=OFF -DQL_BENCH=OFF

run_target() {
  local name="$1" dir="$runs/$1" dict=() options=(-rss_limit_mb=2048)
  rm -rf "$dir" && mkdir -p "$dir/corpus"
  [[ -f "$root/fuzz/$name.dict" ]] && dict=(-dict="$root/fuzz/$name.dict")
  # A target's own limits (fuzz/<name>.options) replace the default.
  [[ -f "$root/fuzz/$name.options" ]] && read -r -a options <"$root/fuzz/$name.options"
  # -timeout: one input running this long is a hang; -rss_limit_mb: a leak or a blow-up.
  if "$build/bin/fuzz_$name" -max_total_time="$seconds" -timeout=10 "${options[@]}" "${dict[@]}" \
       -artifact_prefix="$dir/" "$dir/corpus" "$root/fuzz/corpus/$name" >"$dir/log" 2>&1; then
    echo "fuzz_$name: $(grep -Eo 'Done [0-9]+ runs' "$dir/log"), $(grep -Eo 'cov: [0-9]+' "$dir/log" | tail -1)"
  else
    echo "fuzz_$name FAILED; reproducer: $(ls "$dir"/crash-* "$dir"/timeout-* "$dir"/oom-* 2>/dev/null | head -1)"
    tail -40 "$dir/log"
    return 1
  fi
}
export -f run_target
export build runs root seconds

# Each target is single-threaded.
xargs -P "$(nproc)" -I{} bash -c 'run_target {}' <"$build/fuzz_targets.txt"
