#!/usr/bin/env bash
# Sets up, builds and runs every test: native (sanitizers) and Windows (under Wine and Xvfb).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" all
out=${KELU_BUILD_DIR:-$root/build}
status=0
echo "== native tests"
ctest --test-dir "$out/native" --output-on-failure -j 2 || status=1
echo "== Windows tests (Wine)"
. "$root/scripts/wine-env.sh"
kelu_wine_up
# Every Wine start below, the tests' own included, without address randomisation (wine-env.sh).
kelu_fixed_layout ctest --test-dir "$out/win" --output-on-failure -j 2 || status=1
exit $status
