# Sourced by the scripts that configure a tree (scripts/run-tests, scripts/run-tsan,
# scripts/run-common.sh): the compiler of every tree they build. clang 14 by default:
# the suite's combined units compile in about half the processor time gcc 12 needs
# (README.md, "Build and test time"), and users and CI build with the same compiler.
# CC and CXX choose another (CC=gcc CXX=g++ scripts/run-tests); the suite builds
# without warnings with both.
#
#   source "$root/scripts/compiler.sh"
#   cmake ... "${kavrel_compiler[@]}"     -DCMAKE_C_COMPILER=... -DCMAKE_CXX_COMPILER=...
#
# A tree configured with another compiler before is configured anew (CMake clears its
# cache when the compiler changes) and built again.
kavrel_compiler=()
kavrel_cc=$(command -v "${CC:-clang}") || { echo "compiler ${CC:-clang} not found (scripts/setup-deps installs clang)" >&2; exit 1; }
kavrel_cxx=$(command -v "${CXX:-clang++}") || { echo "compiler ${CXX:-clang++} not found (scripts/setup-deps installs clang)" >&2; exit 1; }
kavrel_compiler=("-DCMAKE_C_COMPILER=$kavrel_cc" "-DCMAKE_CXX_COMPILER=$kavrel_cxx")
