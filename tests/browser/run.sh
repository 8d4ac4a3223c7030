#!/usr/bin/env bash
# Runs the browser tests in headless Chromium against a built binary:
#   tests/browser/run.sh build/bin/quartzLens
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
binary="$(realpath "${1:?usage: run.sh <path of the quartzLens binary>}")"
[[ -x "$binary" ]] || { echo "not an executable: $binary" >&2; exit 2; }
cd "$here"
# Each package of package.json must be there: a checkout older than the last one added has not got it.
for package in playwright-core axe-core; do
  if [[ ! -d node_modules/$package ]]; then
    npm ci --no-audit --no-fund
    break
  fi
done
QL_BINARY="$binary" exec node --test --test-concurrency=1 --test-timeout=180000 ./*.test.mjs
