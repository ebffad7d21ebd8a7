# Sourced by the scripts that run a program of the suite (scripts/run-demo,
# scripts/run-tray, ...): their shared options and the Release program folder.
#
#   source "$(dirname "${BASH_SOURCE[0]}")/run-common.sh"
#   run_init NAME 'USAGE'     the script's name and its usage line (options and operands)
#   while [[ $# -gt 0 ]]; do
#     case $1 in
#       --own-option) ...; shift ;;
#       --own-value) run_need_value "$@"; value=$2; shift 2 ;;
#       -*) run_common_option "$@"; shift "$run_shift" ;;   # --bin FOLDER, -h/--help, unknown
#       *) operand=$1; shift ;;
#     esac
#   done
#   run_program_folder TARGET...   sets run_bin to the program folder: the --bin one, or
#                                  build/release with TARGET... built in it
#   run_temp_folder VAR            makes a temporary folder, its path in VAR, removed
#                                  when the script ends
#   run_program COMMAND...         runs the program and ends the script with its status
#
# --help prints the script's leading comment (its lines from the second to the first
# that is not a comment) and exits 0. An unknown option or a missing value prints the
# fault and the usage line on standard error and exits 2.
#
# The Release tree (build/release, or KAVREL_RELEASE_DIR) compiles the same combined
# units as scripts/run-tests (KAVREL_UNITY=24) with the same compiler, clang
# (scripts/compiler.sh; CC and CXX choose another), so that CI builds what a user
# builds; it builds only the named targets (each program's target pulls in the
# libraries and shipped files it needs at run time). KAVREL_JOBS limits parallel jobs.

run_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
run_name=""
run_usage_line=""
run_bin=""
run_shift=1

# run_init NAME USAGE
run_init() {
  run_name=$1
  run_usage_line="usage: scripts/$1 $2"
}

# run_usage_error MESSAGE: MESSAGE and the usage line on standard error, exit 2.
run_usage_error() {
  echo "$run_name: $1" >&2
  echo "$run_usage_line" >&2
  exit 2
}

# run_need_value "$@": the option in $1 needs a value in $2.
run_need_value() {
  [[ $# -ge 2 ]] || run_usage_error "$1 needs a value"
}

# run_common_option "$@": handles the option in $1; sets run_shift to the arguments used.
run_common_option() {
  case $1 in
    --bin)
      run_need_value "$@"
      run_bin=$2
      run_shift=2 ;;
    -h|--help)
      sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
      exit 0 ;;
    *) run_usage_error "unknown option $1" ;;
  esac
}

# run_program_folder TARGET...: sets run_bin (see above).
run_program_folder() {
  if [[ -n $run_bin ]]; then
    [[ -d $run_bin ]] || { echo "$run_name: $run_bin is not a folder" >&2; exit 1; }
    run_bin=$(cd "$run_bin" && pwd)
    return
  fi
  "$run_root/scripts/setup-deps"
  local build=${KAVREL_RELEASE_DIR:-$run_root/build/release}
  source "$run_root/scripts/compiler.sh"
  local launcher=() target targets=()
  if command -v ccache >/dev/null; then
    # As in scripts/run-tests: clones in other folders share the cache.
    export CCACHE_BASEDIR=$run_root
    export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
    [[ -n ${CCACHE_NODEPEND:-} ]] || export CCACHE_DEPEND=true
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  kavrel_compiler_tree "$build"
  cmake -S "$run_root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DKAVREL_UNITY=24 "${kavrel_compiler[@]}" "${launcher[@]}" >/dev/null
  for target in "$@"; do targets+=(--target "$target"); done
  cmake --build "$build" -j "${KAVREL_JOBS:-$(nproc)}" "${targets[@]}"
  run_bin=$build/bin
}

# run_temp_folder VAR: a temporary folder (kavrel-NAME-XXXXXX), its path in VAR; it is
# removed when the script ends, whichever way the program ended (see run_program).
run_temp_folders=()
run_temp_folder() {
  local folder
  folder=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-$run_name-XXXXXX")
  run_temp_folders+=("$folder")
  trap 'rm -rf "${run_temp_folders[@]}"' EXIT
  printf -v "$1" '%s' "$folder"
}

# run_program COMMAND...: runs the program and exits with its status. SIGINT (Ctrl-C),
# SIGTERM and SIGHUP to the script reach the program as SIGTERM (each program of the
# suite ends in order on it); the script waits for its end, so the temporary folders
# go after the program is gone. (A script killed with SIGKILL leaves them behind.)
run_child=""
run_signalled=0
run_forward() {
  run_signalled=1
  [[ -n $run_child ]] && kill -TERM "$run_child" 2>/dev/null
  return 0
}
run_program() {
  trap run_forward INT TERM HUP
  "$@" &
  run_child=$!
  local status
  while :; do
    run_signalled=0
    status=0
    wait "$run_child" || status=$?
    # A trapped signal ends the wait early: wait again for the program's own end.
    [[ $run_signalled == 1 ]] || break
  done
  exit "$status"
}
