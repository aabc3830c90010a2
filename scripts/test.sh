#!/usr/bin/env bash
# Every test of the library, from a fresh clone: installs what is missing,
# builds, and runs the unit and JVM tests, the unit tests under sanitizers,
# and each fuzz target for a bounded time.
#   FUZZ_SECONDS  seconds per fuzz target (default 30; 0 skips fuzzing)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
run() { echo "==> $*"; "$@"; }

run cmake --preset default
run cmake --build --preset default -j "$jobs"
run ctest --preset default

run cmake --preset sanitize
run cmake --build --preset sanitize -j "$jobs"
run ctest --preset sanitize

fuzz_seconds=${FUZZ_SECONDS:-30}
if [ "$fuzz_seconds" -gt 0 ]; then
  run cmake --preset fuzz
  run cmake --build --preset fuzz -j "$jobs"
  bash scripts/run-fuzzers.sh build/fuzz "$fuzz_seconds"
fi
