#!/usr/bin/env bash
# Runs a Windows test program under Wine in the prefix and display that scripts/test.sh set up.
if [ -z "${WINEPREFIX:-}" ] || [ -z "${DISPLAY:-}" ]; then
  echo "wine-run.sh: WINEPREFIX and DISPLAY must be set (run the tests through scripts/test.sh)" >&2
  exit 2
fi
export WINEDEBUG=${WINEDEBUG:--all}
exec wine "$@"
