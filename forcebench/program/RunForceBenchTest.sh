#!/usr/bin/env bash
# KavrelForceBench on the simulated frame, from a temporary program folder that holds
# a recording stand-in of the suite guard (nothing is ended): the four terminate
# calls come at start, the three restores after the stop signal (as after Esc).
#   RunForceBenchTest.sh PROGRAM GUARD_LIBRARY
set -euo pipefail
program=$1
guard=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$program" "$dir/KavrelForceBench"
cp "$guard" "$dir/libKavrelProcGuard.so"
chmod 755 "$dir"
export KAVREL_HOME=$dir KAVREL_GUARD_RECORD=$dir/calls.txt KAVREL_SYSTEM_INPUT=off
# Private runtime and system runtime folders (the registry is under KAVREL_HOME), and
# no companion tools: the program meets nothing of the machine and ends nothing.
export KAVREL_RUNTIME_DIR=$dir/run KAVREL_SYSTEM_RUNTIME_DIR=$dir/system KAVREL_COMPANION_TOOLS=
export QT_QPA_PLATFORM=offscreen KAVREL_SIMFRAME=idle,hid,loop
"$dir/KavrelForceBench" &
pid=$!
# The terminate calls come once the stop signals are handled; then the window runs.
for _ in $(seq 600); do
  [[ $(wc -l < "$dir/calls.txt" 2>/dev/null || echo 0) -ge 4 ]] && break
  sleep 0.1
done
sleep 1
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
if [[ $status -ne 0 ]]; then
  echo "KavrelForceBench ended with status $status" >&2
  exit 1
fi
expected='TerminateProcessByName ZUVuzevUvud
JYCheckAndTerminateKVApps
RMCheckAndTerminateKVApps
RLCheckAndTerminateKVApps
JYRestoreKVApps
RMRestoreKVApps
RLRestoreKVApps'
actual=$(cat "$dir/calls.txt" 2>/dev/null || true)
if [[ "$actual" != "$expected" ]]; then
  printf 'guard calls:\n%s\nexpected:\n%s\n' "$actual" "$expected" >&2
  exit 1
fi
echo "guard calls in order; the suite's programs restored after the stop signal"
