#!/usr/bin/env bash
# Runs every fuzz target of a build for a bounded time, starting from its
# seed corpus; any finding (crash, sanitizer report, leak) fails the run.
#   run-fuzzers.sh <build dir> <seconds per target> [results file]
# With a results file, a line 'passed NAME' or 'failed NAME' is appended to it
# for each target.
set -euo pipefail
build=$(cd "$1" && pwd)  # the targets run from their own work directory
seconds=$2
results=${3:-/dev/null}
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
targets=("$build"/tests/fuzz/fuzz_*)
if [ "${#targets[@]}" -eq 0 ]; then
  echo "no fuzz targets built"
  exit 0
fi
found=0
for target in "${targets[@]}"; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  seeds="$root/tests/fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/
  echo "==> $name for ${seconds}s"
  status=0
  (cd "$work" && "$target" -max_total_time="$seconds" -max_len=70000 -print_final_stats=1 "$work") \
    >"$work.log" 2>&1 || status=$?
  tail -n 12 "$work.log"
  if [ "$status" -ne 0 ]; then
    echo "$name found a problem; its log is $work.log, the input that showed it in $work"
    echo "failed $name" >>"$results"
    found=1
    continue
  fi
  echo "passed $name" >>"$results"
  rm -rf "$work" "$work.log"
done
exit "$found"
