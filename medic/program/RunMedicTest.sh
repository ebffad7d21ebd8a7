#!/usr/bin/env bash
# KavrelMedic on the simulated frames, from temporary program folders that hold a
# recording stand-in of the suite guard (nothing is ended):
#   1. scripts/run-medic --diagnose-only (the bulk-only frame): exit 0; the report's
#      header, the touch environment check's lines and the diagnosis' steps in order;
#      the Report folder's raw-data archive and package, the package (unmasked) read by
#      Python's zipfile; the guard's terminate first and restore last.
#   2. "/diagnoseonly" on the HID frame ended by SIGTERM during the diagnosis: exit 1
#      (the run did not finish) and says so, the diagnosis cancelled, the suite
#      restored.
#   3. An interactive run ended by "KavrelMedic /q" within 15 s, the suite restored.
#   4. "/diagnoseonly" without a display whose data folder cannot be written (a file in
#      its place, or a file named Report in it): ends within 30 s with status 1, the
#      reason on standard error, the suite restored.
#   5. A runtime folder that is a file: the instance lock cannot be taken; the run says
#      so and ends with status 1 without starting (the suite is not touched).
#   RunMedicTest.sh SOURCE_ROOT PROGRAM_FOLDER STANDIN_GUARD
set -uo pipefail
root=$1
bin=$2
guard=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-medic-test-XXXXXX")
medic_pid=""
cleanup() {
  # Only the KavrelMedic this test started, and only while it still runs.
  if [[ -n $medic_pid ]] && kill -0 "$medic_pid" 2>/dev/null; then
    kill -KILL "$medic_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Whether the lines of $2 (a file) hold the lines of $1 (a file) in that order.
in_order() {
  python3 - "$1" "$2" <<'PY'
import sys
wanted = [l for l in open(sys.argv[1], encoding="utf-8").read().split("\n") if l]
text = open(sys.argv[2], encoding="utf-8", errors="replace").read().split("\n")
i = 0
for line in text:
    if i < len(wanted) and line.startswith(wanted[i]):
        i += 1
if i < len(wanted):
    sys.stderr.write("missing in order from: %r\n" % wanted[i])
    sys.exit(1)
PY
}

# ---- 1. scripts/run-medic --diagnose-only
mkdir -p "$work/data1"
KAVREL_DATA_DIR=$work/data1 timeout 120 "$root/scripts/run-medic" --bin "$bin" --diagnose-only \
  >"$work/out1" 2>"$work/err1"
status=$?
[[ $status == 0 ]] || fail "run-medic --diagnose-only: status $status: $(tail -5 "$work/err1")"
cat >"$work/want1" <<'WANT'
[ReportDateTime]
[InstallPath]
[SystemInfo]
[KavrelMedicVersion]
4.2104(build 113479, at
[JYKVDriverVersion]
4.2104.1.13479
[CheckWindows7NativeTouch]
	[Edition check] not applicable on this system
The touch service is NOT running.
[CheckWindows7NativeTouch FAIL]
[CurrentDevice: SN:[KSIMB00000001]
[USB Tree: ]
[DiagnoseStart]
[Check compatibility Start]
[Check compatibility end]
[TryToOpenBulkDevice]
[TryToOpenBulkDevice SUCCESS]
[DiagnoseHardware]
[DiagnoseHardware SUCCESS]
[DiagnoseEnd]
---- suite guard calls
JYCheckAndTerminateKVApps
JYRestoreKVApps
WANT
in_order "$work/want1" "$work/out1" || fail "run-medic --diagnose-only printed:
$(cat "$work/out1")"
[[ $(sed -n '/^---- suite guard calls/,$p' "$work/out1" | tail -n +2) == $'JYCheckAndTerminateKVApps\nJYRestoreKVApps' ]] ||
  fail "guard calls: $(sed -n '/^---- suite guard calls/,$p' "$work/out1")"
report=$work/data1/Report
for file in KSIMB00000001.jyg KSIMB00000001.jyrd KavrelMedic.report; do
  [[ -s $report/$file ]] || fail "no $file in the Report folder: $(ls "$report" 2>&1)"
done
# The package's first four bytes are masked; unmasked it is a plain ZIP archive.
entries=$(python3 - "$report/KSIMB00000001.jyrd" <<'PY' 2>&1
import io, sys, zipfile
data = bytearray(open(sys.argv[1], "rb").read())
for i in range(min(4, len(data))):
    data[i] ^= 0xA7
with zipfile.ZipFile(io.BytesIO(bytes(data))) as z:
    assert z.testzip() is None
    print(" ".join(sorted(z.namelist())))
PY
)
[[ " $entries " == *" KavrelMedic.report "* && " $entries " == *" KSIMB00000001.jyg "* ]] ||
  fail "package entries: $entries"

# A program folder of KavrelMedic with the stand-in guard, and private folders.
setup() {  # NAME
  local dir=$work/$1
  mkdir -m 700 -p "$dir/program" "$dir/data" "$dir/run" "$dir/system" "$dir/root"
  cp "$bin/KavrelMedic" "$bin/libUnitProfile.so" "$bin/VERSION" "$dir/program/"
  [[ -e $bin/parsercfg.jyx ]] && cp "$bin/parsercfg.jyx" "$dir/program/"
  cp "$guard" "$dir/program/libKavrelProcGuard.so"
  export KAVREL_HOME=$dir/program KAVREL_DATA_DIR=$dir/data KAVREL_RUNTIME_DIR=$dir/run
  export KAVREL_SYSTEM_RUNTIME_DIR=$dir/system KAVREL_REGISTRY_DIR=$dir/registry KAVREL_SYSTEM_ROOT=$dir/root
  export KAVREL_GUARD_RECORD=$dir/guard-calls KAVREL_SYSTEM_INPUT=off KAVREL_COMPANION_TOOLS=
  export QT_QPA_PLATFORM=offscreen
}

# ---- 2. "/diagnoseonly" on the HID frame, ended by SIGTERM once the hardware
# diagnosis runs (the simulated HID frame sends no raw levels, so its sampling would
# wait out its time limit): the diagnosis ends as cancelled, the suite is restored,
# exit 1 since the unattended run did not finish. The device parameter library, loaded for this frame and unloaded at the end,
# keeps its own process-wide objects: the leak check is off for this run.
setup hid
KAVREL_SIMFRAME=idle,hid,loop ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
  "$work/hid/program/KavrelMedic" /diagnoseonly </dev/null >"$work/out2" 2>&1 &
medic_pid=$!
hid_report=$work/hid/data/Report/KavrelMedic.report
for _ in $(seq 600); do
  grep -q '^\[DiagnoseHardware\]' "$hid_report" 2>/dev/null && break
  kill -0 "$medic_pid" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$medic_pid" 2>/dev/null
status=0
for _ in $(seq 150); do kill -0 "$medic_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$medic_pid" 2>/dev/null; then
  fail "HID frame: KavrelMedic still runs 15 s after SIGTERM"
else
  wait "$medic_pid"; status=$?
  medic_pid=""
fi
[[ $status == 1 ]] || fail "HID frame: status $status (1 wanted): $(tail -5 "$work/out2")"
grep -q 'without a completed diagnosis' "$work/out2" || fail "HID frame: no word of the unfinished run: $(tail -5 "$work/out2")"
printf '%s\n' '[CurrentDevice: SN:[KSIMH' '[DiagnoseStart]' '[Check compatibility Start]' '[TryToOpenBulkDevice]' \
  '[TryToOpenBulkDevice SUCCESS]' '[DiagnoseHardware]' 'Diagnosis canceled.' '[DiagnoseEnd]' >"$work/want2"
in_order "$work/want2" "$hid_report" || fail "HID frame report: $(cat "$hid_report" 2>&1)"
[[ $(cat "$KAVREL_GUARD_RECORD" 2>/dev/null) == $'JYCheckAndTerminateKVApps\nJYRestoreKVApps' ]] ||
  fail "HID frame guard calls: $(cat "$KAVREL_GUARD_RECORD" 2>&1)"

# ---- 3. an interactive run ended by "KavrelMedic /q"
setup quit
KAVREL_SIMFRAME=idle,loop "$work/quit/program/KavrelMedic" </dev/null >"$work/out3" 2>&1 &
medic_pid=$!
for _ in $(seq 300); do
  grep -q '^JYCheckAndTerminateKVApps' "$KAVREL_GUARD_RECORD" 2>/dev/null && break
  kill -0 "$medic_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$medic_pid" 2>/dev/null || fail "the interactive run ended by itself: $(tail -5 "$work/out3")"
start=$SECONDS
timeout 15 "$work/quit/program/KavrelMedic" /q </dev/null >/dev/null 2>&1
quit_status=$?
status=0
for _ in $(seq 150); do kill -0 "$medic_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$medic_pid" 2>/dev/null; then
  fail "KavrelMedic still runs 15 s after /q"
else
  wait "$medic_pid"; status=$?
  medic_pid=""
fi
[[ $quit_status == 0 && $status == 0 ]] || fail "/q: status $quit_status, the first instance's $status"
(( SECONDS - start <= 15 )) || fail "/q took $((SECONDS - start)) s"
[[ $(tail -1 "$KAVREL_GUARD_RECORD" 2>/dev/null) == JYRestoreKVApps ]] ||
  fail "after /q the guard calls were: $(cat "$KAVREL_GUARD_RECORD" 2>&1)"

# ---- 4. "/diagnoseonly" without a display and with a data folder that cannot be
# written (CI runs as root, so a file stands where a folder must be): no box waits,
# the run ends with its status and the reason on standard error.
for variant in data-is-file report-is-file; do
  setup "$variant"
  unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
  if [[ $variant == data-is-file ]]; then
    rmdir "$KAVREL_DATA_DIR" && echo x >"$KAVREL_DATA_DIR"
  else
    echo x >"$KAVREL_DATA_DIR/Report"
  fi
  start=$SECONDS
  KAVREL_SIMFRAME=idle,loop timeout 30 "$work/$variant/program/KavrelMedic" /diagnoseonly \
    </dev/null >"$work/out4-$variant" 2>"$work/err4-$variant"
  status=$?
  [[ $status == 1 ]] || fail "$variant: status $status (1 wanted; 124 is the 30 s limit): $(tail -5 "$work/err4-$variant")"
  grep -q 'Fail to CreateDirectory' "$work/err4-$variant" ||
    fail "$variant: the reason is not on standard error: $(tail -5 "$work/err4-$variant")"
  grep -q 'without a completed diagnosis' "$work/err4-$variant" ||
    fail "$variant: the unfinished run is not told: $(tail -5 "$work/err4-$variant")"
  [[ $(cat "$KAVREL_GUARD_RECORD" 2>/dev/null) == $'JYCheckAndTerminateKVApps\nJYRestoreKVApps' ]] ||
    fail "$variant: guard calls: $(cat "$KAVREL_GUARD_RECORD" 2>&1)"
done

# ---- 5. a runtime folder that is a file: no instance lock, nothing starts.
setup nolock
rmdir "$KAVREL_RUNTIME_DIR" && echo x >"$KAVREL_RUNTIME_DIR"
KAVREL_SIMFRAME=idle,loop timeout 30 "$work/nolock/program/KavrelMedic" /diagnoseonly </dev/null \
  >"$work/out5" 2>"$work/err5"
status=$?
[[ $status == 1 ]] || fail "no lock: status $status (1 wanted): $(tail -5 "$work/err5")"
grep -q 'instance lock .* cannot be taken' "$work/err5" || fail "no lock: not told: $(tail -5 "$work/err5")"
[[ ! -s $KAVREL_GUARD_RECORD ]] || fail "no lock: the suite was touched: $(cat "$KAVREL_GUARD_RECORD")"

[[ $failures == 0 ]] && echo PASS
exit $((failures > 0))
