#!/usr/bin/env bash
# Every test of the library, from a fresh clone: installs what is missing,
# builds, and runs the unit and JVM tests, the unit tests under sanitizers,
# and each fuzz target for a bounded time. A failing test does not stop the
# run; its last line reads 'N passed, N failed' (', N skipped' when tests
# were skipped, each skip and failure listed above it with its reason), and
# the exit status is non-zero when a test failed or a build did.
#   FUZZ_SECONDS  seconds per fuzz target (default 30; 0 skips fuzzing)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
# The verdicts of every stage, for the closing line; a caller that wants
# them too (.ci/run) names the folder in DGRAMLINK_TEST_RESULTS.
if [ -n "${DGRAMLINK_TEST_RESULTS:-}" ]; then
  results=$DGRAMLINK_TEST_RESULTS
else
  results=$(mktemp -d)
  trap 'rm -rf "$results"' EXIT
fi
run() { echo "==> $*"; "$@"; }
# Runs a preset's tests, keeping their verdicts for the closing line.
run_tests() { run ctest --preset "$1" --output-junit "$results/$1.xml" || true; }

run cmake --preset default
run cmake --build --preset default -j "$jobs"
run_tests default

run cmake --preset sanitize
run cmake --build --preset sanitize -j "$jobs"
run_tests sanitize

fuzz_seconds=${FUZZ_SECONDS:-30}
if [ "$fuzz_seconds" -gt 0 ]; then
  run cmake --preset fuzz
  run cmake --build --preset fuzz -j "$jobs"
  bash scripts/run-fuzzers.sh build/fuzz "$fuzz_seconds" "$results/fuzz.txt" || true
fi

echo "==> summary"
python3 scripts/test-summary.py "$results"
