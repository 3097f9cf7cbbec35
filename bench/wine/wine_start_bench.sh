#!/usr/bin/env bash
# How often a Wine start fails before the program's first line, with the heap placed at random
# (the kernel's default) and with the fixed layout every Wine start of the scripts uses
# (kelu_fixed_layout in scripts/wine-env.sh).
#
#   bench/wine/wine_start_bench.sh [HEAP_RUNS] [WINE_STARTS] [EXE] [LAYOUTS]
#
# 1. Where the kernel starts the heap of a program built like Wine's loader (HEAP_RUNS runs,
#    default 3000): the spread, and how many heaps began over or just below 0x7ffe0000, the page
#    every Windows process maps at that fixed address.
# 2. WINE_STARTS starts of EXE (default 0: skipped; EXE defaults to a short Windows test run with
#    no test selected), two at a time, each way (LAYOUTS, default "random fixed"): how many
#    ended before their first line.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
heap_runs=${1:-3000}
starts=${2:-0}
exe=${3:-$root/build/win/tests/client/client_relay_video_receiver_test.exe}
layouts=${4:-random fixed}
. "$root/scripts/wine-env.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

loader_base=0x$(readelf -lW /usr/lib/wine/wine64 | awk '$1 == "LOAD" { print substr($3, 3); exit }')
gcc -O2 -fno-pie -no-pie -Wl,-Ttext-segment="$loader_base" -o "$work/heap_start" \
  "$root/bench/wine/heap_start.c"
echo "Wine's loader at $loader_base; shared page at 0x7ffe0000"
layout() {  # sets run to what starts a program with layout $1 (random: the kernel's default)
  run=()
  if [ "$1" = fixed ]; then run=("${KELU_FIXED_LAYOUT[@]}"); fi
}
for way in random fixed; do
  layout "$way"
  for _ in $(seq "$heap_runs"); do "${run[@]}" "$work/heap_start"; done >"$work/heaps.$way"
  python3 - "$work/heaps.$way" "$way" <<'PY'
import sys
heaps = [int(line, 16) for line in open(sys.argv[1])]
page = 0x7ffe0000
near = sum(1 for h in heaps if page - (1 << 20) <= h < page + 0x10000)
print("heap start, %s layout: %d runs, from %#x to %#x (%.0f MiB), %d within 1 MiB below the page or on it"
      % (sys.argv[2], len(heaps), min(heaps), max(heaps), (max(heaps) - min(heaps)) / 2**20, near))
PY
done

[ "$starts" -gt 0 ] || exit 0
kelu_wine_up
trap 'kelu_wine_down; rm -rf "$work"' EXIT
export WINEDEBUG=-all,err+all
for way in $layouts; do
  layout "$way"
  : >"$work/failed.$way"
  one() {
    for _ in $(seq $(((starts + 1) / 2))); do
      if ! out=$("${run[@]}" wine "$exe" --gtest_filter=NONE 2>&1) || ! grep -q "Running 0 tests" <<<"$out"; then
        { grep -v fixme <<<"$out" | grep -m1 . || echo "(nothing written)"; } >>"$work/failed.$way"
      fi
    done
  }
  started=$(date +%s)
  one &
  first=$!
  one &
  wait "$first" $!  # not a bare wait: the display started above is a child too
  echo "Wine starts, $way layout: $(((starts + 1) / 2 * 2)) in $(($(date +%s) - started)) s, $(grep -c "" "$work/failed.$way" || true) ended before their first line"
  sed 's/^[0-9a-f]*://' "$work/failed.$way" | sort | uniq -c | sort -rn | head -5
done
