#!/usr/bin/env bash
# The tray program end to end: scripts/run-tray on the simulated frame (offscreen),
# a client-mode instance beside it, then "KavrelHost /q" ends each. Both end with
# status 0 within 15 s, and the event record holds the start, the engine's version, a
# status line and the stop, in that order; the status says that touch output is off
# by the demo's choice, and the run shows no error on its terminal.
#
#   RunTrayTest.sh PROGRAM_FOLDER SOURCE_ROOT
set -uo pipefail
bin=$1
root=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-tray-test-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$work"/*.out; do echo "== $f"; tail -20 "$f"; done >&2; exit 1; }

export QT_QPA_PLATFORM=offscreen KAVREL_SYSTEM_INPUT=off
unset DISPLAY WAYLAND_DISPLAY
# Private system runtime and registry folders and no companion tools: the programs
# meet nothing of the machine and end nothing.
export KAVREL_SYSTEM_RUNTIME_DIR=$work/system KAVREL_REGISTRY_DIR=$work/registry KAVREL_COMPANION_TOOLS=
server_env=(KAVREL_DATA_DIR="$work/server" KAVREL_RUNTIME_DIR="$work/run")
client_env=(KAVREL_DATA_DIR="$work/client" KAVREL_RUNTIME_DIR="$work/run" KAVREL_SIMFRAME=tap,loop)
mkdir -p "$work/run" "$work/client/Report" && chmod 700 "$work/run"

# Standard error on a terminal, as a user's is: a normal run shows no error there.
env "${server_env[@]}" python3 "$root/scripts/on-terminal" "$work/server.tty" \
  "$root/scripts/run-tray" --bin "$bin" drag >"$work/server.out" 2>&1 &
server=$!
pids+=("$server")
env "${client_env[@]}" "$bin/KavrelHost" /client >"$work/client.out" 2>&1 &
client=$!
pids+=("$client")

record=$work/server/Report/common.sqm
for _ in $(seq 600); do
  grep -q ": Status: " "$record" 2>/dev/null && break
  kill -0 "$server" 2>/dev/null || fail "KavrelHost ended early"
  sleep 0.1
done
grep -q ": Status: " "$record" 2>/dev/null || fail "no status line within 60 s"

# Waits up to 15 s for process $1 and checks its status.
wait_for() {
  for _ in $(seq 150); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$1" 2>/dev/null && fail "$2 still runs 15 s after /q"
  wait "$1"
  local status=$?
  [[ $status == 0 ]] || fail "$2 ended with status $status"
}

env "${server_env[@]}" timeout 15 "$bin/KavrelHost" /q || fail "KavrelHost /q failed"
wait_for "$server" "KavrelHost"
kill -0 "$client" 2>/dev/null || fail "the client instance ended with the server"
env "${client_env[@]}" timeout 15 "$bin/KavrelHost" /client /q || fail "KavrelHost /client /q failed"
wait_for "$client" "KavrelHost /client"
pids=()

# The records in order (other lines may come between them).
expected=("-------- Platform run" "-------- version: 4.2104 (build 1fd2ad)" "Status: " "Platform ready quit.")
i=0
while IFS= read -r line; do
  [[ $i -lt ${#expected[@]} ]] || break
  text=${line#*: }
  if [[ $text == "${expected[$i]}"* ]]; then i=$((i + 1)); fi
done < <(tr -d '\r' <"$record")
[[ $i == "${#expected[@]}" ]] || { cat "$record" >&2; fail "record ${expected[$i]} missing or out of order"; }
# The demo turns system input off: the status says so, not that the digitizer failed.
grep -q ": Status: touch output off (KAVREL_SYSTEM_INPUT=off)" "$record" ||
  { cat "$record" >&2; fail "the status does not say that touch output is off by choice"; }
errors=$(python3 "$root/scripts/on-terminal" --errors "$work/server.tty") ||
  fail "run-tray showed errors on its terminal: $errors"
echo "PASS"
