#!/bin/sh
# Compiler launcher of the header check (kavrel_check_headers in cmake/Kavrel.cmake):
# runs the compile line it is given (the tree's launcher, ccache, and the compiler)
# with -fsyntax-only, so a chain of headers is parsed and checked but no object code
# is made, then leaves an empty file where the object file was asked for, for the
# build tool to see the step done. The dependency file (-MD) is written as before, so
# an edit of a header still checks its chains again, and ccache caches the step.
out=
prev=
for arg in "$@"; do
  [ "$prev" = -o ] && out=$arg
  prev=$arg
done
"$@" -fsyntax-only || exit
[ -z "$out" ] || : >"$out"
