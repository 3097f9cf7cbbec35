#!/usr/bin/env bash
# wine_run_test.sh WINE_RUN NEEDS_ABSENT_LIBRARY FAILS_AFTER_WRITING
# A program Wine's loader stops before its first line is said to be a start failure, with
# Wine's own reason in the log; a program that wrote and failed is passed on as it is, once.
set -u
wine_run=$1 needs_absent=$2 fails=$3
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

[ "$fail" -eq 0 ] && echo "PASS"
exit $fail
