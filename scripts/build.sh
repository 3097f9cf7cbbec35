#!/usr/bin/env bash
# Configures and builds, with ccache when there is one:
#   build.sh [all]             build/win (KeluDesk.exe and Windows tests) and build/native
#                              (portable core, relay and tests, with sanitizers)
#   build.sh win [TARGET...]   only the Windows tree (optimised), or only the named targets
#   build.sh native [TARGET...]
#   build.sh rel [TARGET...]   build/rel: the native tree optimised and without sanitizers (what
#                              run.sh runs kelu-relay from)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${KELU_BUILD_DIR:-$root/build}
jobs=${KELU_JOBS:-$(nproc)}
what=${1:-all}
[ $# -gt 0 ] && shift
targets=()
[ $# -gt 0 ] && targets=(--target "$@")
launcher=()
if command -v ccache >/dev/null 2>&1; then
  # Paths relative to the checkout, so several checkouts share one cache.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# tree <dir> <cmake options...>: configure and build one tree.
tree() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" "${launcher[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" "${targets[@]}"
}
case "$what" in
  all | win | native | rel) ;;
  *) echo "build: unknown tree '$what' (all, win, native or rel)" >&2; exit 2 ;;
esac
if [ "$what" = all ] || [ "$what" = win ]; then
  tree "$out/win" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
fi
if [ "$what" = all ] || [ "$what" = native ]; then
  tree "$out/native" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELU_SANITIZE=ON
fi
if [ "$what" = rel ]; then
  tree "$out/rel" -DCMAKE_BUILD_TYPE=Release -DKELU_SANITIZE=OFF
fi
