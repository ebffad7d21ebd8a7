# Sourced by the scripts that configure a tree (scripts/run-tests, scripts/run-tsan,
# scripts/run-common.sh): the compiler of every tree they build. clang 14 by default:
# its sanitized combined units compile in about half the processor time gcc 12 needs,
# the whole CI tree in a third less (docs/building.md, "Build and test time"), and users and
# CI build with the same compiler.
# CC and CXX choose another (CC=gcc CXX=g++ scripts/run-tests); the suite builds
# without warnings with both.
#
#   source "$root/scripts/compiler.sh"
#   kavrel_compiler_tree TREE             before configuring TREE
#   cmake ... "${kavrel_compiler[@]}"     -DCMAKE_C_COMPILER=... -DCMAKE_CXX_COMPILER=...
#
# A tree configured with another compiler before is configured anew and built again:
# kavrel_compiler_tree removes its cache first (CMake would clear it itself, but then
# configure without the options given on its command line).
kavrel_compiler=()
kavrel_cc=$(command -v "${CC:-clang}") || { echo "compiler ${CC:-clang} not found (scripts/setup-deps installs clang)" >&2; exit 1; }
kavrel_cxx=$(command -v "${CXX:-clang++}") || { echo "compiler ${CXX:-clang++} not found (scripts/setup-deps installs clang)" >&2; exit 1; }
kavrel_compiler=("-DCMAKE_C_COMPILER=$kavrel_cc" "-DCMAKE_CXX_COMPILER=$kavrel_cxx")

# kavrel_compiler_tree TREE: removes TREE's CMake cache when it names another compiler.
kavrel_compiler_tree() {
  local cache=$1/CMakeCache.txt cached
  [[ -f $cache ]] || return 0
  cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$cache")
  if [[ -n $cached && $(readlink -f "$cached") != $(readlink -f "$kavrel_cxx") ]]; then
    echo "configuring $1 anew for $kavrel_cxx (it was built with $cached)" >&2
    rm -rf "$cache" "$1/CMakeFiles"
  fi
}
