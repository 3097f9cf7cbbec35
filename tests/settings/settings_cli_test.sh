#!/usr/bin/env bash
# The real program's --connect and --host forms under Wine: what they leave in the registry.
# Runs in a private copy of the test prefix so it can stop every process it started there.
set -u
exe=$1
dir=$(dirname "$exe")
if [ -z "${WINEPREFIX:-}" ]; then echo "WINEPREFIX must be set" >&2; exit 2; fi
tmp=$(mktemp -d)
cp -a "$WINEPREFIX" "$tmp/prefix"
export WINEPREFIX=$tmp/prefix WINEDEBUG=-all
trap 'wineserver -k >/dev/null 2>&1; rm -rf "$tmp"' EXIT
fail=0

settings='HKCU\Software\KeluWare\KeluDesk'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

check() {  # check <name> <expected> <actual>
  if [ "$2" != "$3" ]; then
    echo "FAIL $1: expected [$2], got [$3]"; fail=1
  else
    echo "ok   $1"
  fi
}
# value <dump> <name>: the data column of one value in a `reg query` listing.
value() {
  printf '%s\n' "$1" | awk -v n="$2" '$1 == n { sub(/^ *[^ ]+ +[^ ]+ +/, ""); print; exit }'
}
query() { wine reg query "$@" 2>/dev/null | tr -d '\r'; }
logon_entry() { query "$run_key" /v KeluDesk | awk '$1 == "KeluDesk" { sub(/^ *[^ ]+ +[^ ]+ +/, ""); print }'; }

# Starts the program and waits until its save is complete: the logon entry is written (or
# removed) last, so the callers make sure it is in the other state beforehand. The session runner it then enters may keep running; the trap stops it.
run_until() {  # run_until <present|absent> args...
  local want=$1; shift
  ( cd "$dir" && exec timeout 120 wine cmd /c KeluDesk.exe "$@" </dev/null >/dev/null 2>&1 ) &
  local pid=$!
  for _ in $(seq 60); do
    local entry; entry=$(logon_entry)
    if [ "$want" = present ] && [ -n "$entry" ]; then break; fi
    if [ "$want" = absent ] && [ -z "$entry" ]; then break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
  done
}

wine reg delete 'HKCU\Software\KeluWare' /f >/dev/null 2>&1
wine reg delete "$run_key" /v KeluDesk /f >/dev/null 2>&1

run_until present --connect 10.0.0.5 7000 --session 123-456-789
dump=$(query "$settings")
check "--connect Mode" 0x1 "$(value "$dump" Mode)"
check "--connect HostIp" 10.0.0.5 "$(value "$dump" HostIp)"
check "--connect Port" 0x1b58 "$(value "$dump" Port)"
check "--connect RemoteKeluId" 123456789 "$(value "$dump" RemoteKeluId)"
check "--connect SessionId" 123456789 "$(value "$dump" SessionId)"
check "--connect SettingsVersion" 0x2b "$(value "$dump" SettingsVersion)"
check "--connect logon entry" "\"$(winepath -w "$exe" | tr -d '\r')\"" "$(logon_entry)"

# The stored choice is kept by the next form; with StartWithWindows off the entry goes.
wine reg add "$settings" /v StartWithWindows /t REG_DWORD /d 0 /f >/dev/null
run_until absent --host 6000
dump=$(query "$settings")
check "--host Mode" 0x0 "$(value "$dump" Mode)"
check "--host Port" 0x1770 "$(value "$dump" Port)"
check "--host RemoteKeluId" "" "$(value "$dump" RemoteKeluId)"
check "--host HostIp kept" 10.0.0.5 "$(value "$dump" HostIp)"
check "--host StartWithWindows" 0x0 "$(value "$dump" StartWithWindows)"
check "--host logon entry" "" "$(logon_entry)"

# A port another program holds: the host says so in words, never claims to listen, and ends.
python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("0.0.0.0", 0))
print(s.getsockname()[1], flush=True); time.sleep(120)' >"$tmp/held" &
holder=$!
for _ in $(seq 50); do [ -s "$tmp/held" ] && break; sleep 0.1; done
held=$(cat "$tmp/held")
( cd "$dir" && exec timeout 90 wine cmd /c KeluDesk.exe --host "$held" </dev/null >"$tmp/out" 2>&1 )
rc=$?
kill $holder 2>/dev/null
out=$(tr -d '\r' <"$tmp/out")
check "--host on a taken port exit code" 1 "$rc"
check "--host on a taken port says why" \
  "Cannot listen on UDP port $held: it is in use by another program." \
  "$(printf '%s\n' "$out" | grep -F 'Cannot listen')"
check "--host on a taken port does not listen" "" "$(printf '%s\n' "$out" | grep -F 'Listening')"

exit $fail
