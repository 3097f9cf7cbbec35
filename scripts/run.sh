#!/usr/bin/env bash
# Builds if needed and runs KeluDesk.exe under Wine, passing the arguments through.
# The Wine prefix lives in build/wineprefix so settings persist between runs (never ~/.wine).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" win
exe="$root/build/win/src/app/KeluDesk.exe"
export WINEDEBUG=${WINEDEBUG:--all} WINEARCH=win64
export WINEPREFIX=${KELU_WINEPREFIX:-$root/build/wineprefix}
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
xvfb_pid=
if [ -z "${DISPLAY:-}" ]; then
  # No display: give the program a private virtual one.
  fd_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$fd_file" ] && break; sleep 0.1; done
  export DISPLAY=:$(tr -d '\n' <"$fd_file")
  rm -f "$fd_file"
fi
cd "$(dirname "$exe")"
status=0
wine cmd /c KeluDesk.exe "$@" || status=$?
[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
exit $status
