#!/usr/bin/env bash
# The tray program ends within seconds while a message box is open: a failed
# calibration profile switch opens one (offscreen), then "KavrelHost /q" ends
# scripts/run-tray's program and SIGTERM a program started alone. Later starts find
# the running one through the user's runtime folder ($XDG_RUNTIME_DIR/kavrel) without
# KAVREL_RUNTIME_DIR, and run-tray's temporary folder is gone afterwards.
#
#   TrayEndTest.sh PROGRAM_FOLDER
set -uo pipefail
bin=$1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-tray-end-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$work"/*.out; do echo "== $f"; tail -20 "$f"; done >&2; exit 1; }

export QT_QPA_PLATFORM=offscreen KAVREL_SYSTEM_INPUT=off KAVREL_COMPANION_TOOLS=
unset DISPLAY WAYLAND_DISPLAY KAVREL_RUNTIME_DIR KAVREL_TEST_ROOT KAVREL_HOME
export XDG_RUNTIME_DIR=$work/xdg TMPDIR=$work/tmp
# The service side and the registry stay private too; only the user runtime folder is
# left to its default, which is what this test is about.
export KAVREL_SYSTEM_RUNTIME_DIR=$work/system KAVREL_REGISTRY_DIR=$work/registry
mkdir -p -m 700 "$XDG_RUNTIME_DIR" && mkdir -p "$TMPDIR"

# Waits up to $2 tenths of a second for command $1 to succeed while process $3 runs.
wait_until() {
  for _ in $(seq "$2"); do
    eval "$1" && return 0
    kill -0 "$3" 2>/dev/null || return 1
    sleep 0.1
  done
  eval "$1"
}

# Waits for the engine's first status line in data folder $1 (while $2 runs), then
# asks the running program for a calibration profile the engine refuses and waits for
# the box that says so (its text on $3, the program's standard error).
open_box() {
  wait_until "grep -qs ': Status: ' $1/Report/common.sqm" 600 "$2" || fail "no status line within 60 s"
  KAVREL_DATA_DIR=$work/later timeout 15 "$bin/KavrelHost" /setcalibrationprofile 99999 ||
    fail "the later start did not reach the running one"
  wait_until "grep -q 'message box' $3" 300 "$2" || fail "no message box within 30 s"
}

# Waits up to 10 s for process $1 to end with status 0.
ends_soon() {
  for _ in $(seq 100); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$1" 2>/dev/null && fail "$2 still runs 10 s after it was asked to end with a box open"
  wait "$1"
  local status=$?
  [[ $status == 0 ]] || fail "$2 ended with status $status"
}

# ---- "KavrelHost /q" to scripts/run-tray's program.
"$root/scripts/run-tray" --bin "$bin" drag >"$work/tray.out" 2>&1 &
tray=$!
pids+=("$tray")
wait_until 'compgen -G "$TMPDIR/kavrel-run-tray-*/data" >/dev/null' 300 "$tray" || fail "run-tray made no data folder"
data=$(compgen -G "$TMPDIR/kavrel-run-tray-*/data")
# The program itself, ended too should the test fail.
wait_until 'pgrep -P "$tray" -x KavrelHost >/dev/null' 300 "$tray" || fail "run-tray started no KavrelHost"
pids+=("$(pgrep -P "$tray" -x KavrelHost)")
open_box "$data" "$tray" "$work/tray.out"
KAVREL_DATA_DIR=$work/later timeout 15 "$bin/KavrelHost" /q || fail "KavrelHost /q failed"
ends_soon "$tray" "run-tray"
[[ -e $data ]] && fail "run-tray left $data"
[[ -d $XDG_RUNTIME_DIR/kavrel ]] || fail "no runtime folder in XDG_RUNTIME_DIR"

# ---- SIGTERM to the program started alone.
mkdir -p "$work/alone/Report"
KAVREL_DATA_DIR=$work/alone KAVREL_SIMFRAME=drag,loop "$bin/KavrelHost" >"$work/alone.out" 2>&1 </dev/null &
alone=$!
pids+=("$alone")
open_box "$work/alone" "$alone" "$work/alone.out"
kill -TERM "$alone"
ends_soon "$alone" "KavrelHost"
pids=()
echo "PASS"
