#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ in the sanitize tree (build-sanitize/: Clang,
# ASan and UBSan, shared with the unit tests) and runs each one from its seed corpus
# for a bounded time, as many at once as there are processors:
#   ./scripts/fuzz.sh [seconds per target, default 20] [-- COMMAND...]
# A COMMAND runs as one more job, once every target has started: in the processor
# that the last targets leave idle. Its output is shown when it ends, and its failure
# fails the script. New inputs and crash reproducers go to
# build-sanitize/fuzz-runs/<target>/, never to the committed corpus; a crash fails
# the script and names its reproducer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-20}"
shift || true
extra=()
if [[ "${1:-}" == -- ]]; then
  shift
  extra=("$@")
fi
build="$root/build-sanitize"
runs="$build/fuzz-runs"

"$root/scripts/build.sh" --tree sanitize --target ql_fuzz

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

run_extra() {
  local log="$runs/extra.log" status=0
  "$@" >"$log" 2>&1 || status=$?
  cat "$log"
  ((status == 0)) || echo "FAILED ($status): $*"
  return "$status"
}

run_job() {
  if [[ "$1" == @extra ]]; then
    run_extra "${extra[@]}"
  else
    run_target "$1"
  fi
}
export -f run_target run_extra run_job
export build runs root seconds

mkdir -p "$runs"
mapfile -t jobs <"$build/fuzz_targets.txt"
# Arrays do not cross into the children: the extra command travels as a quoted string.
extra_command=""
if ((${#extra[@]})); then
  jobs+=(@extra)
  extra_command="$(printf '%q ' "${extra[@]}")"
fi
export extra_command
# Each target is single-threaded.
printf '%s\n' "${jobs[@]}" | xargs -P "$(nproc)" -I{} bash -c 'eval "extra=($extra_command)"; run_job {}'
