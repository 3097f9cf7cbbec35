#!/usr/bin/env bash
# wine_run_test.sh WINE_RUN NEEDS_ABSENT_LIBRARY FAILS_AFTER_WRITING WAITS_FOR_FILE
# A program Wine's loader stops before its first line is said to be a start failure, with
# Wine's own reason in the log; a program that wrote and failed is passed on as it is, once; a
# program started through the launcher has its heap right after Wine's loader, far below the
# page at 0x7ffe0000 that every Windows process maps (with the heap placed at random, one start
# in a few thousand found that page taken and ended with nothing said).
set -u
wine_run=$1 needs_absent=$2 fails=$3 waits=$4
fail=0
check() {  # check <what> <condition result>
  if [ "$2" != 0 ]; then echo "FAIL: $1"; fail=1; fi
}

out=$(bash "$wine_run" "$needs_absent" 2>&1)
rc=$?
echo "$out" | grep -v fixme
check "a program that could not start fails (exit $rc)" "$([ "$rc" -ne 0 ]; echo $?)"
# Wine's err channel names the missing DLL: under WINEDEBUG=-all this start left nothing.
echo "$out" | grep -q "launch_absent_library.dll.*not found"
check "Wine's loader says which DLL it did not find" $?
echo "$out" | grep -q "wine-run.sh: Wine did not start .*did not find a DLL the program needs (status c0000135).*a start failure of Wine"
check "the launcher says it is a start failure and what the status means" $?
check "the program was tried three times" "$([ "$(echo "$out" | grep -c 'did not find a DLL')" -eq 3 ]; echo $?)"

out=$(bash "$wine_run" "$fails" 2>&1)
rc=$?
echo "$out" | grep -v fixme
check "a failing program's exit status is kept (exit $rc)" "$([ "$rc" -eq 3 ]; echo $?)"
check "what it wrote is in the log once" "$([ "$(echo "$out" | grep -c 'FAILED  \] Something.Checked')" -eq 1 ]; echo $?)"
echo "$out" | grep -q "wine-run.sh"
check "a program that ran is not said to be a start failure" "$([ $? -ne 0 ]; echo $?)"

flag=$(mktemp -u /tmp/launch-flag.XXXXXX)
bash "$wine_run" "$waits" "Z:${flag//\//\\}" >/dev/null 2>&1 &
launcher=$!
heap=
for _ in $(seq 200); do
  # The program's own process is Wine's loader; the launcher's shell names the program too.
  for pid in $(pgrep -f "$(basename "$waits")"); do
    case "$(readlink "/proc/$pid/exe")" in
      */wine64*) heap=$(grep -m1 '\[heap\]' "/proc/$pid/maps" 2>/dev/null | cut -d- -f1) ;;
    esac
  done
  [ -n "$heap" ] && break
  sleep 0.05
done
touch "$flag"
wait "$launcher"
rm -f "$flag"
echo "heap of the started program at 0x$heap"
# Wine's loader is at 0x7d000000; right after it, not anywhere in the 1 GiB above.
check "the started program's heap lies right after Wine's loader (0x$heap)" \
  "$([ -n "$heap" ] && [ $((16#$heap)) -lt $((0x7e000000)) ]; echo $?)"

[ "$fail" -eq 0 ] && echo "PASS"
exit $fail
