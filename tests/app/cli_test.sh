#!/usr/bin/env bash
# Starts KeluDesk.exe from a console under Wine and checks what it prints and returns.
set -u
exe=$1
dir=$(dirname "$exe")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

usage=$(printf 'KeluMate v12.1 \xe2\x80\x94 Kelu Protocol remote desktop\n\nUsage:\n  KeluMate.exe           Open main screen (sessions)\n  KeluMate.exe --settings  Open settings window\n  KeluMate.exe --help\n\nSettings are stored in Windows registry (no external files).\n\nPress Enter to close...')

run() {  # run <stdin-file> args... ; leaves out, err, rc
  ( cd "$dir" && timeout 60 wine cmd /c KeluDesk.exe "${@:2}" <"$1" >"$tmp/out" 2>"$tmp/err" )
  rc=$?
  out=$(tr -d '\r' <"$tmp/out")
  err=$(tr -d '\r' <"$tmp/err")
}
check() {  # check <name> <expected> <actual>
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "--- expected"; printf '%s\n' "$2"; echo "--- actual"; printf '%s\n' "$3"
    fail=1
  else
    echo "ok   $1"
  fi
}

for cmd in --help -h; do
  run /dev/null "$cmd"
  check "$cmd exit code" 0 "$rc"
  check "$cmd usage" "$usage" "$out"
  check "$cmd stderr" "" "$err"
done

for cmd in -H --HELP --bogus; do
  run /dev/null "$cmd"
  check "$cmd exit code" 1 "$rc"
  check "$cmd error" "Unknown command: $cmd" "$err"
  check "$cmd usage" "$usage" "$out"
done

# The wide command line reaches main as UTF-8.
run /dev/null --Ünknown
check "non-ASCII command exit code" 1 "$rc"
check "non-ASCII command error" "Unknown command: --Ünknown" "$err"

run /dev/null --connect
check "--connect alone exit code" 1 "$rc"
check "--connect alone error" "Missing host IP." "$err"
check "--connect alone stdout" $'\nPress Enter to close...' "$out"

# Standard input that is an open pipe nobody writes to must not hold the program.
mkfifo "$tmp/fifo"
sleep 120 >"$tmp/fifo" &
holder=$!
run "$tmp/fifo" --help
kill $holder 2>/dev/null
check "--help with idle pipe input exit code" 0 "$rc"

exit $fail
