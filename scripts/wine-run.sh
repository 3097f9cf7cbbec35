#!/usr/bin/env bash
# Runs a Windows test program under Wine in the prefix and display that scripts/test.sh set up.
#
# Wine's own errors stay in the test log (its "err" channel; the noisy "fixme" ones do not).
# A program that Wine could not start at all is said to be that, with the number of Wine
# servers running at that moment, and started again after a pause (twice at most): every
# program run through here is a test that writes to its standard output first thing, so an
# exit with nothing written is a start failure of Wine, not a failed test. The pause lets a
# passing disturbance go by instead of failing the retry as well.
#
# Such a start ends in a few hundredths of a second. Wine's loader stops a program before its
# first line when a DLL it needs cannot be found (status c0000135, exit 53) or fails to start
# (c0000142, exit 66), and says why only on its err channel: with WINEDEBUG=-all a start like
# that leaves nothing in the log at all. So does a start whose heap lay over the page Windows
# programs share with the system (see kelu_fixed_layout in wine-env.sh, which every start here
# goes through). An exe Wine cannot open, or a lost Wine server, is said by Wine on any channel.
if [ -z "${WINEPREFIX:-}" ] || [ -z "${DISPLAY:-}" ]; then
  echo "wine-run.sh: WINEPREFIX and DISPLAY must be set (run the tests through scripts/test.sh)" >&2
  exit 2
fi
. "$(dirname "$0")/wine-env.sh"
export WINEDEBUG=${KELU_WINEDEBUG:--all,err+all}
out=$(mktemp)
pid=
# The output goes to a file, not a pipe: services Wine starts could keep a pipe open for ever.
# A time-out (ctest ends the wrapper) still shows what the program wrote.
finish() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  cat "$out"
  rm -f "$out"
  exit 143
}
trap finish TERM INT
attempts=3
# What an exit status of a program that wrote nothing means.
status_words() {
  case "$1" in
    53) echo "Wine's loader did not find a DLL the program needs (status c0000135)" ;;
    66) echo "a DLL the program needs failed to start (status c0000142)" ;;
    123) echo "Wine's loader found a program or DLL it cannot load (status c000007b)" ;;
    *) echo "exit $1" ;;
  esac
}
for attempt in $(seq $attempts); do
  : >"$out"
  started=$(date +%s.%N)
  "${KELU_FIXED_LAYOUT[@]}" wine "$@" >"$out" &
  pid=$!
  wait "$pid"
  rc=$?
  pid=
  cat "$out"
  if [ "$rc" -eq 0 ] || [ -s "$out" ]; then
    rm -f "$out"
    exit "$rc"
  fi
  took=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
  servers=$(grep -l wineserver /proc/[0-9]*/comm 2>/dev/null | wc -l)
  if [ "$attempt" -lt "$attempts" ]; then
    echo "wine-run.sh: Wine did not start $1 ($(status_words "$rc") after $took s, nothing written; Wine servers running: $servers); starting it again in $attempt s" >&2
    sleep "$attempt"
  else
    echo "wine-run.sh: Wine did not start $1 in $attempts attempts ($(status_words "$rc") after $took s; Wine servers running: $servers): a start failure of Wine, see its errors above, not a test result" >&2
  fi
done
rm -f "$out"
exit "$rc"
