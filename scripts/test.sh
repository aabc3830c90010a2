#!/usr/bin/env bash
# Every test of the library, from a fresh clone: installs what is missing,
# then runs the workflows default (unit, JVM and probe tests), sanitize (the
# unit tests under sanitizers) and fuzz (each fuzz target for a bounded
# time), each configuring, building and testing its preset. A failing test
# or build does not stop the run; its last line reads 'N passed, N failed'
# (', N skipped' when tests were skipped, each skip and failure listed above
# it with its reason), and the exit status is non-zero when a test failed or
# a build did.
#   FUZZ_SECONDS  seconds per fuzz target (default 30; 0 skips fuzzing)
#   CMAKE_BUILD_PARALLEL_LEVEL  build jobs (default: as many as processors)
# The verdicts stay in build/test-results (ctest's JUnit files, <preset>.xml,
# and builds.txt for a build that failed); scripts/test-summary.py reads them.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

results=build/test-results
rm -rf "$results"
mkdir -p "$results"
workflows=(default sanitize)
if [ "${FUZZ_SECONDS:-30}" -gt 0 ]; then workflows+=(fuzz); fi
for workflow in "${workflows[@]}"; do
  echo "==> cmake --workflow --preset $workflow"
  # A failed test fails the workflow too; only a workflow that left no
  # verdicts failed before its tests ran.
  if ! cmake --workflow --preset "$workflow" && [ ! -f "$results/$workflow.xml" ]; then
    echo "failed $workflow (configuring or building it; its output is above)" >>"$results/builds.txt"
  fi
done

# What this machine's run leaves out, and why (cmake/not-run.txt and each
# build's not-run.txt).
# shellcheck source=scripts/targets.sh
. scripts/targets.sh
target_not_run linux_x86_64 test "${workflows[@]/#/build/}"
echo "==> summary"
python3 scripts/test-summary.py "$results"
