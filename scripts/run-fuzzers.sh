#!/usr/bin/env bash
# Runs every fuzz target of a build for a bounded time, starting from its
# seed corpus; any finding (crash, sanitizer report, leak) fails the run.
#   run-fuzzers.sh <build dir> <seconds per target>
set -euo pipefail
build=$(cd "$1" && pwd)  # the targets run from a scratch directory
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
targets=("$build"/tests/fuzz/fuzz_*)
if [ "${#targets[@]}" -eq 0 ]; then
  echo "no fuzz targets built"
  exit 0
fi
for target in "${targets[@]}"; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  seeds="$root/tests/fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/
  echo "==> $name for ${seconds}s"
  (cd "$work" && "$target" -max_total_time="$seconds" -max_len=70000 -print_final_stats=1 "$work") 2>&1 | tail -n 12
  status=${PIPESTATUS[0]}
  rm -rf "$work"
  [ "$status" -eq 0 ] || { echo "$name found a problem"; exit 1; }
done
