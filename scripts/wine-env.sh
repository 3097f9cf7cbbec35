# Sourced: starts a private Xvfb display and a throw-away Wine prefix for this run, and
# registers their clean-up. Never touches ~/.wine.

# kelu_fixed_layout COMMAND...: runs COMMAND (and every process it starts) without address-space
# randomisation. Every Wine start of the scripts goes through it.
#
# Wine 8 as Debian ships it has no preloader. Its loader is a program at the fixed address
# 0x7d000000, and the kernel starts such a program's heap anywhere in the 1 GiB above it (see
# bench/wine/wine_start_bench.sh). That range holds 0x7ffe0000, the page every Windows process needs
# for the data it shares with the system. When the heap happens to lie over that page, Wine stops
# the program before its first line: "failed to map the shared user data: c0000018" on its err
# channel, exit 1, nothing at all with WINEDEBUG=-all. About one start in ten thousand did
# that. Without randomisation the heap sits right after the loader, 48 MiB below the page.
KELU_FIXED_LAYOUT=(setarch "$(uname -m)" --addr-no-randomize)
kelu_fixed_layout() {
  "${KELU_FIXED_LAYOUT[@]}" "$@"
}

# Starts a private Xvfb display (extra Xvfb options as arguments), exports DISPLAY and sets
# KELU_XVFB_PID. The one place the scripts start a display.
kelu_xvfb_up() {
  local fd_file
  fd_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "${KELU_XVFB_SCREEN:-1920x1080x24}" -nolisten tcp "$@" 3>"$fd_file" >/dev/null 2>&1 &
  KELU_XVFB_PID=$!
  for _ in $(seq 100); do [ -s "$fd_file" ] && break; sleep 0.1; done
  export DISPLAY=:$(tr -d '\n' <"$fd_file")
  rm -f "$fd_file"
}
kelu_wine_up() {
  export WINEDEBUG=-all WINEARCH=win64
  KELU_RUN_DIR=$(mktemp -d /tmp/kelu-run.XXXXXX)
  export WINEPREFIX=$KELU_RUN_DIR/prefix
  kelu_xvfb_up
  mkdir -p "$WINEPREFIX"
  # A persistent server for the whole run: otherwise it exits a few seconds after each
  # program and the next one pays for a fresh start.
  wineserver -p >/dev/null 2>&1 || true
  # What wineboot says is kept, and shown when it fails: a prefix it could not make would fail
  # every test after it.
  if ! kelu_fixed_layout wineboot -i >"$KELU_RUN_DIR/wineboot.log" 2>&1; then
    echo "wine-env.sh: wineboot -i failed making $WINEPREFIX:" >&2
    grep -v fixme "$KELU_RUN_DIR/wineboot.log" | tail -20 >&2
  fi
  trap kelu_wine_down EXIT
}
kelu_wine_down() {
  wineserver -k >/dev/null 2>&1 || true
  [ -n "${KELU_XVFB_PID:-}" ] && kill "$KELU_XVFB_PID" 2>/dev/null || true
  [ -n "${KELU_RUN_DIR:-}" ] && rm -rf "$KELU_RUN_DIR"
}
