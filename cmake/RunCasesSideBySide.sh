#!/usr/bin/env bash
# Runs the GoogleTest cases of a test program that FILTER selects as PROCESSES
# processes side by side (the program's own sharding, GTEST_TOTAL_SHARDS and
# GTEST_SHARD_INDEX: case i goes to process i mod PROCESSES), for cases that spend most
# of their time waiting on a simulated frame's clock or on a child program, so that
# they hold one CTest slot together instead of one each in turn. Each process's output
# is kept in a file of its own and printed whole, one after the other, when all have
# ended; the status is 0 when every process passed.
#
#   RunCasesSideBySide.sh PROGRAM PROCESSES FILTER
set -u
if [[ $# -ne 3 || ! $2 =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: RunCasesSideBySide.sh PROGRAM PROCESSES FILTER" >&2
  exit 2
fi
program=$1
processes=$2
filter=$3
out=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-side-by-side-XXXXXX") || exit 1
pids=()
# Ended from outside (a CTest timeout): the processes this script started go too,
# and only those.
stop() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  wait
  rm -rf "$out"
  exit 1
}
trap stop INT TERM HUP
for ((i = 0; i < processes; ++i)); do
  GTEST_TOTAL_SHARDS=$processes GTEST_SHARD_INDEX=$i "$program" "--gtest_filter=$filter" >"$out/$i" 2>&1 &
  pids+=($!)
done
status=0
failed=()
for ((i = 0; i < processes; ++i)); do
  if ! wait "${pids[i]}"; then
    status=1
    failed+=("$((i + 1))")
  fi
done
for ((i = 0; i < processes; ++i)); do
  echo "---- process $((i + 1)) of $processes"
  cat "$out/$i"
done
rm -rf "$out"
if [[ $status != 0 ]]; then
  echo "RunCasesSideBySide.sh: process ${failed[*]} of $processes failed" >&2
fi
exit $status
