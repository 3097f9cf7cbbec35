#!/usr/bin/env bash
# Builds if needed and runs KeluDesk.exe under Wine, passing the arguments through.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" win
exe="$root/build/win/src/app/KeluDesk.exe"
export WINEDEBUG=${WINEDEBUG:--all}
if [ -z "${DISPLAY:-}" ]; then
  . "$root/scripts/wine-env.sh"
  kelu_wine_up
fi
cd "$(dirname "$exe")"
exec wine cmd /c KeluDesk.exe "$@"
