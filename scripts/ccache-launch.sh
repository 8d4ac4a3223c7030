#!/usr/bin/env bash
# The build trees' compiler launcher (CMAKE_CXX_COMPILER_LAUNCHER): ccache, set up so
# that a fresh clone in another folder reuses what an earlier one compiled. Paths
# below the clone count relative to it and the working directory not at all; paths
# into the build tree (the working directory) are made relative here, since ccache
# leaves alone those that CMake passes behind -Xclang for precompiled headers. The
# sloppiness is what ccache's manual asks for precompiled headers; the depend mode
# takes the headers from the compiler's dependency file instead of running the
# preprocessor first, which every compilation that misses would pay for.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
args=()
for arg in "$@"; do
  [[ "$arg" == "$PWD/"* ]] && arg="${arg#"$PWD/"}"
  args+=("$arg")
done
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1 \
  CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
exec ccache "${args[@]}"
