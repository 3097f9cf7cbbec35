#!/usr/bin/env bash
# Builds if needed and runs KeluDesk.exe under Wine, passing the arguments through, with a local
# kelu-relay on loopback that the program is pointed at through a deployment file.
# The Wine prefix lives in build/wineprefix so settings persist between runs (never ~/.wine).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" win
KELU_JOBS=${KELU_JOBS:-2} "$root/scripts/build.sh" native >/dev/null

port=${KELU_RUN_RELAY_PORT:-50400}
run_dir="$root/build/run"
mkdir -p "$run_dir"
cp "$root/build/win/src/app/KeluDesk.exe" "$run_dir/"
printf '{ "relay_host": "127.0.0.1:%s" }\n' "$port" >"$run_dir/deployed_ports.json"

pids=()
own_display=
cleanup() {
  # Wine's server goes before the private display it talks to.
  [ -n "$own_display" ] && wineserver -k >/dev/null 2>&1 || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

"$root/build/native/server/kelu-relay" --bind 127.0.0.1 --port "$port" >"$run_dir/relay.log" 2>&1 &
pids+=($!)

export WINEDEBUG=${WINEDEBUG:--all} WINEARCH=win64
export WINEPREFIX=${KELU_WINEPREFIX:-$root/build/wineprefix}
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
if [ -z "${DISPLAY:-}" ]; then
  # No display: give the program a private virtual one.
  fd_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
  pids+=($!)
  own_display=1
  for _ in $(seq 100); do [ -s "$fd_file" ] && break; sleep 0.1; done
  export DISPLAY=:$(tr -d '\n' <"$fd_file")
  rm -f "$fd_file"
fi
cd "$run_dir"
wine cmd /c KeluDesk.exe "$@"
