#!/usr/bin/env bash
# The run scripts' own behaviour, on stand-in programs in a temporary program folder
# (nothing is built): usage and refused options, the program's exit status passed
# through, the simulated-frame setting, and the temporary folder removed however the
# program ends. Also: scripts/run-tests --help and scripts/setup-deps --help print their
# usage and start nothing.
#
#   RunScriptsTest.sh SOURCE_ROOT
set -uo pipefail
root=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-scripts-test-XXXXXX")
# Stand-ins that a faulty script left running are ended here.
standins=()
cleanup() {
  for pid in "${standins[@]}"; do
    # Only while that process id is still a stand-in of this run.
    grep -qF "$work/bin/" "/proc/$pid/cmdline" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A stand-in program: writes its environment's folders and setting to $work/seen, then
# does what STANDIN_DO says (exit N, or wait for a signal and note it).
bin=$work/bin
mkdir -p "$bin"
cat >"$bin/standin" <<'STANDIN'
#!/usr/bin/env bash
{ echo "data=${KAVREL_DATA_DIR:-}"; echo "run=${KAVREL_RUNTIME_DIR:-}"; echo "frame=${KAVREL_SIMFRAME:-}"
  echo "input=${KAVREL_SYSTEM_INPUT:-}"; echo "companion=${KAVREL_COMPANION_TOOLS-unset}"; echo "args=$*"
  echo "pid=$$"; echo "home=${KAVREL_HOME:-}"; } >"$STANDIN_SEEN"
case $STANDIN_DO in
  exit*) exit "${STANDIN_DO#exit }" ;;
  wait) trap 'echo TERM >>"$STANDIN_SEEN"; exit 0' TERM; echo "ready" >>"$STANDIN_SEEN"
        while :; do sleep 0.1; done ;;
esac
STANDIN
chmod +x "$bin/standin"
ln -s standin "$bin/KavrelHelper"
cp "$root/config/kvsvrset.xml" "$bin/"
ln -s standin "$bin/KavrelHost"
ln -s standin "$bin/KavrelMedic"
# The real suite guard in the program folder, its recording stand-in beside it.
mkdir -p "$work/standin"
echo real >"$bin/libKavrelProcGuard.so"
echo stand-in >"$work/standin/libKavrelProcGuard.so"
export STANDIN_SEEN=$work/seen
unset KAVREL_DATA_DIR KAVREL_RUNTIME_DIR
seen() { sed -n "s/^$1=//p" "$work/seen"; }

# ---- Usage: --help prints the leading comment (exit 0); a wrong option or a missing
# value prints the fault and the usage line on standard error (exit 2) and runs nothing.
for script in run-demo run-tray run-airext run-medic; do
  out=$("$root/scripts/$script" --help 2>&1); status=$?
  [[ $status == 0 && $out == *"scripts/$script ["*"--bin FOLDER]"* ]] || fail "$script --help: status $status: $out"
  for args in "--no-such-option" "--bin" "-x drag"; do
    rm -f "$work/seen"
    # shellcheck disable=SC2086
    out=$(STANDIN_DO="exit 0" "$root/scripts/$script" $args 2>&1 >/dev/null); status=$?
    [[ $status == 2 && $out == *"usage: scripts/$script "* ]] || fail "$script $args: status $status: $out"
    [[ -e $work/seen ]] && fail "$script $args ran the program"
  done
done
out=$("$root/scripts/run-demo" --tuio-port 70000 2>&1); status=$?
[[ $status == 2 && $out == *"usage: scripts/run-demo "* ]] || fail "run-demo --tuio-port 70000: status $status: $out"
out=$("$root/scripts/run-demo" --bin "$bin" "a,hid" 2>&1); status=$?
[[ $status == 2 ]] || fail "run-demo with a comma in the scene: status $status"

# ---- run-demo: the engine's status is the script's; the scene and flags reach it.
for code in 0 1 3; do
  STANDIN_DO="exit $code" "$root/scripts/run-demo" --bin "$bin" my.scene >/dev/null 2>&1; status=$?
  [[ $status == "$code" ]] || fail "run-demo: engine status $code, script status $status"
done
STANDIN_DO="exit 0" "$root/scripts/run-demo" --bin "$bin" --lossless --tuio-port 4444 >/dev/null 2>&1
[[ $(seen frame) == "drag,lossless" && $(seen args) == "--print-events --exit-on-removal" ]] ||
  fail "run-demo --lossless: setting '$(seen frame)', arguments '$(seen args)'"
[[ $(seen input) == off ]] || fail "run-demo: system input '$(seen input)'"
[[ $(seen companion) == "" ]] || fail "run-demo: KAVREL_COMPANION_TOOLS '$(seen companion)', empty wanted"
# Each engine start ends the user's tools unless KAVREL_COMPANION_TOOLS is empty: the
# CPU measurement (one short idle run on the stand-in) sets it too.
cp "$root/config/kvsvrset.xml" "$bin/kvsvrset.xml"
rm -f "$work/seen"
STANDIN_DO=wait timeout 60 "$root/scripts/measure-engine-cpu" --bin "$bin" --seconds 1 --port 3341 idle >/dev/null 2>&1
[[ -e $work/seen && $(seen companion) == "" ]] ||
  fail "measure-engine-cpu: KAVREL_COMPANION_TOOLS '$(seen companion 2>/dev/null)', empty wanted"
grep -q 'port="4444"' "$(seen data)/kvsvrset.xml" 2>/dev/null && fail "run-demo left its data folder"
STANDIN_DO="exit 0" "$root/scripts/run-demo" --bin "$bin" --loop tap >/dev/null 2>&1
[[ $(seen frame) == "tap,loop" && $(seen args) == "--print-events" ]] ||
  fail "run-demo --loop: setting '$(seen frame)', arguments '$(seen args)'"

# ---- run-tray: its temporary folder goes however KavrelHost ends (the script's
# status is the program's).
# Each case: how the program ends; the script's status expected.
tray_case() {  # name expected-status ending
  local name=$1 expected=$2 ending=$3
  rm -f "$work/seen"
  STANDIN_DO=$([[ $ending == exit* ]] && echo "$ending" || echo wait) \
    env --default-signal=INT "$root/scripts/run-tray" --bin "$bin" >"$work/tray.out" 2>&1 &
  local script=$!
  # The program has started (and, when it waits, set up its signal handling).
  for _ in $(seq 200); do
    grep -q '^ready' "$work/seen" 2>/dev/null && break
    kill -0 "$script" 2>/dev/null || break
    sleep 0.05
  done
  standins+=("$(seen pid)")
  if [[ $ending != exit* ]]; then
    # The tray's program folder: the tools it starts, and the stand-in guard only.
    local home
    home=$(seen home)
    [[ -n $home && -x $home/KavrelMedic && -x $home/KavrelHelper ]] ||
      fail "run-tray ($name): program folder '$home' lacks the programs it starts"
    [[ $(cat "$home/libKavrelProcGuard.so" 2>/dev/null) == stand-in ]] ||
      fail "run-tray ($name): the programs see the real suite guard"
  fi
  case $ending in
    term-script) kill -TERM "$script" ;;
    int-script) kill -INT "$script" ;;
    kill-program) kill -KILL "$(seen pid)" ;;
  esac
  local status=0
  wait "$script" || status=$?
  local folder
  folder=$(dirname "$(seen data)")
  [[ $status == "$expected" ]] || fail "run-tray ($name): status $status, expected $expected"
  [[ -n $folder && ! -e $folder ]] || fail "run-tray ($name): temporary folder '$folder' left"
  if [[ $ending == *-script ]]; then
    grep -q '^TERM$' "$work/seen" || fail "run-tray ($name): KavrelHost was not asked to end"
  fi
}
tray_case "program ends by itself" 0 "exit 0"
tray_case "program fails" 4 "exit 4"
tray_case "script gets SIGTERM" 0 term-script
tray_case "script gets SIGINT" 0 int-script
tray_case "program killed" 137 kill-program

# ---- run-tests --help and setup-deps --help start nothing (no package query, no
# configure, no build folder).
mkdir -p "$work/path"
for tool in cmake ctest dpkg-query apt-get sudo ninja; do
  printf '#!/bin/sh\necho %s >>"%s"\n' "$tool" "$work/started" >"$work/path/$tool"
  chmod +x "$work/path/$tool"
done
for script in run-tests setup-deps; do
  rm -f "$work/started"
  out=$(PATH="$work/path:$PATH" KAVREL_BUILD_DIR=$work/build "$root/scripts/$script" --help 2>&1); status=$?
  [[ $status == 0 && $out == *"scripts/$script"* ]] || fail "$script --help: status $status: $out"
  [[ -e $work/started || -e $work/build ]] && fail "$script --help started $(cat "$work/started" 2>/dev/null)"
  out=$(PATH="$work/path:$PATH" KAVREL_BUILD_DIR=$work/build "$root/scripts/$script" --bogus 2>&1); status=$?
  [[ $status == 2 && $out == *"usage: scripts/$script"* ]] || fail "$script --bogus: status $status: $out"
  [[ -e $work/started || -e $work/build ]] && fail "$script --bogus started $(cat "$work/started" 2>/dev/null)"
done

[[ $failures == 0 ]] && echo PASS
exit $((failures > 0))
