#!/usr/bin/env bash
# Installs the Debian packages the build, the service and the tests need.
# Quick when everything is present: it only asks dpkg.
set -euo pipefail

build_packages=(
  g++ cmake ninja-build pkg-config
  libboost1.81-dev libboost-url1.81-dev
  nlohmann-json3-dev libkainjow-mustache-dev
  libvips-dev libicu-dev libssl-dev
)
runtime_packages=(lsof procps psmisc)
# Clang with its sanitizer and libFuzzer runtimes for build-tsan/ and build-fuzz/;
# llvm for llvm-symbolizer, so that sanitizer reports name functions and lines.
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev chromium curl clang libclang-rt-14-dev llvm)

want=("${build_packages[@]}" "${runtime_packages[@]}")
if [[ "${1:-}" == "--tests" ]]; then
  want+=("${test_packages[@]}")
fi
if [[ "${1:-}" == "--bench" ]]; then
  want+=("${test_packages[@]}" wrk nginx libvips-tools hyperfine)
fi

missing=()
for p in "${want[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

# Node.js may come from elsewhere than Debian; only install Debian's when none is present.
if [[ "${1:-}" == --tests || "${1:-}" == --bench ]] && ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
