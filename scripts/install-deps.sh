#!/usr/bin/env bash
# Installs the Debian packages the build and the service need; with --package what
# building the Debian package needs too, with --tests the tests', with --bench the benchmarks'.
# Quick when everything is present: it only asks dpkg. When something is missing
# it prints one line; the package manager's output goes to a log file, named if
# the installation fails.
set -euo pipefail

build_packages=(
  g++ cmake ninja-build pkg-config
  libboost1.81-dev libboost-url1.81-dev
  nlohmann-json3-dev libkainjow-mustache-dev
  libicu-dev libssl-dev zlib1g-dev
  libjpeg62-turbo-dev libspng-dev libdeflate-dev libwebp-dev
)
runtime_packages=(lsof procps)
# For cpack's Debian package: dpkg-shlibdeps computes its Depends, file finds the binaries.
package_packages=(dpkg-dev file)
# Clang with its sanitizer and libFuzzer runtimes for build-sanitize/ and build-tsan/;
# llvm for llvm-symbolizer, so that sanitizer reports name functions and lines; ccache
# so that a later run of the tests, in any clone, reuses what this one compiled; a CJK font,
# so that the browser tests' screenshots of the Chinese page read as a user's screen does.
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev chromium curl "${package_packages[@]}"
  clang libclang-rt-14-dev llvm ccache fonts-wqy-microhei)

want=("${build_packages[@]}" "${runtime_packages[@]}")
case "${1:-}" in
  --package) want+=("${package_packages[@]}") ;;
  --tests) want+=("${test_packages[@]}") ;;
  # Pillow and NumPy make the benchmarks' pictures and Pillow's thumbnails beside ours;
  # libjpeg-turbo-progs and webp regenerate the thumbnail fuzz seeds (fuzz/make_thumbnail_seeds.py);
  # fd-find is the parallel directory walk that start-up is measured against; perf counts what one
  # request costs (bench/run costs).
  --bench) want+=("${test_packages[@]}" wrk nginx hyperfine python3-pil python3-numpy util-linux
    libjpeg-turbo-progs webp fd-find linux-perf) ;;
esac

missing=()
for p in "${want[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

# Node.js may come from elsewhere than Debian; only install Debian's when none is present.
if [[ "${1:-}" == --tests || "${1:-}" == --bench ]] && ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi

((${#missing[@]})) || exit 0

echo "installing ${#missing[@]} packages…"
log="$(mktemp "${TMPDIR:-/tmp}/quartzLens-install-deps-XXXXXX.log")"
SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
if ! {
  echo "packages: ${missing[*]}"
  $SUDO apt-get update -q &&
    $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
} </dev/null >"$log" 2>&1; then
  echo "installing packages failed; the package manager's output is in $log" >&2
  exit 1
fi
rm -f "$log"
