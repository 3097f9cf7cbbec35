#!/usr/bin/env bash
# Runs host_bench under Wine on a private Xvfb screen of 1280x720 and of 1920x1080.
#   bench/host/run_host_bench.sh [build dir]   (default build/win)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/win}
shift || true
. "$root/scripts/wine-env.sh"
for size in ${KELU_BENCH_SIZES:-1280x720 1920x1080}; do
  export KELU_XVFB_SCREEN=${size}x24
  kelu_wine_up
  out=$KELU_RUN_DIR/bench.txt
  (cd "$build/bench/host" && kelu_fixed_layout wine host_bench.exe "$@" >"$out" 2>&1) || true
  cat "$out"
  kelu_wine_down
  trap - EXIT
done
