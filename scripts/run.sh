#!/usr/bin/env bash
# Runs KeluDesk under Wine with a local kelu-relay on loopback.
#
#   bash scripts/run.sh demo [--seconds N]   a live session on this machine: relay, a host device
#                                            with its own virtual display, a client whose viewer
#                                            opens on $DISPLAY (or screenshots under build/run/)
#   bash scripts/run.sh ARGS...              KeluDesk.exe ARGS (for example --help, --host)
#
# Builds only what it runs: the optimised KeluDesk.exe (build/win) and kelu-relay (build/rel).
# The plain form's Wine prefix lives in build/wineprefix so settings persist (never ~/.wine).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

targets=(KeluDesk)
[ "${1:-}" = demo ] && targets+=(e2e_probe)
echo "run: building ${targets[*]} (optimised, build/win)"
KELU_BUILD_DIR=$root/build "$root/scripts/build.sh" win "${targets[@]}"
echo "run: building kelu-relay (optimised, build/rel)"
KELU_BUILD_DIR=$root/build "$root/scripts/build.sh" rel kelu-relay
exe=$root/build/win/src/app/KeluDesk.exe
relay_bin=$root/build/rel/server/kelu-relay

if [ "${1:-}" = demo ]; then
  shift
  exec python3 "$root/scripts/demo.py" --exe "$exe" --probe "$root/build/win/tests/e2e/e2e_probe.exe" \
    --relay "$relay_bin" "$@"
fi

port=${KELU_RUN_RELAY_PORT:-50400}
run_dir="$root/build/run"
mkdir -p "$run_dir"
cp "$exe" "$run_dir/"
# The deployment file sets the relay's ports; RelayHost (below) is the relay a session uses.
printf '{ "relay_host": "127.0.0.1:%s" }\n' "$port" >"$run_dir/deployed_ports.json"

pids=()
own_display=
cleanup() {
  # Wine's server goes before the private display it talks to.
  wineserver -k >/dev/null 2>&1 || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

"$relay_bin" --bind 127.0.0.1 --port "$port" >"$run_dir/relay.log" 2>&1 &
pids+=($!)
sleep 0.5
if ! kill -0 "${pids[0]}" 2>/dev/null; then
  echo "run: kelu-relay could not start on 127.0.0.1:$port (is the port taken? set KELU_RUN_RELAY_PORT):" >&2
  cat "$run_dir/relay.log" >&2
  exit 1
fi
echo "run: kelu-relay on 127.0.0.1:$port, log $run_dir/relay.log"

. "$root/scripts/wine-env.sh"
export WINEDEBUG=${WINEDEBUG:--all} WINEARCH=win64
export WINEPREFIX=${KELU_WINEPREFIX:-$root/build/wineprefix}
if [ ! -d "$WINEPREFIX" ]; then
  echo "run: making the Wine prefix $WINEPREFIX (first run only)"
  kelu_fixed_layout wineboot -i >/dev/null 2>&1
fi
kelu_fixed_layout wine reg add 'HKCU\Software\KeluWare\KeluDesk' /v RelayHost /t REG_SZ /d "127.0.0.1:$port" /f \
  >/dev/null 2>&1 || echo "run: could not set RelayHost in the registry" >&2
if [ -z "${DISPLAY:-}" ]; then
  # No display: give the program a private virtual one.
  kelu_xvfb_up -noreset
  pids+=("$KELU_XVFB_PID")
  own_display=1
  echo "run: no \$DISPLAY; windows open on the private virtual display $DISPLAY"
fi
echo "run: Wine prefix $WINEPREFIX; KeluDesk.exe $* (from $run_dir)"
cd "$run_dir"
kelu_fixed_layout wine cmd /c KeluDesk.exe "$@"
