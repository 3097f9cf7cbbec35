#!/usr/bin/env bash
# Configures and builds both targets: build/win (KeluDesk.exe and Windows tests) and
# build/native (portable core, relay and tests, with sanitizers).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${KELU_BUILD_DIR:-$root/build}
jobs=${KELU_JOBS:-$(nproc)}
what=${1:-all}
launcher=()
if command -v ccache >/dev/null 2>&1; then
  # Paths relative to the checkout, so several checkouts share one cache.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [ "$what" = all ] || [ "$what" = win ]; then
  cmake -S "$root" -B "$out/win" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" "${launcher[@]}" >/dev/null
  cmake --build "$out/win" -j "$jobs"
fi
if [ "$what" = all ] || [ "$what" = native ]; then
  cmake -S "$root" -B "$out/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELU_SANITIZE=ON "${launcher[@]}" >/dev/null
  cmake --build "$out/native" -j "$jobs"
fi
