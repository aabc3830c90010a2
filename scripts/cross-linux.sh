#!/usr/bin/env bash
# A Linux cross target: prepares the cross compiler, qemu and the private root
# of its Debian architecture, cross-builds the library and both test
# programs, runs the unit tests under qemu and the JVM tests and the probe's
# demo inside the root's JVM (under qemu too), then checks the library.
#
#   cross-linux.sh <debian architecture> <preset>    e.g. arm64 aarch64
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 2 ] || { echo "usage: cross-linux.sh <debian architecture> <preset>" >&2; exit 2; }
arch=$1 preset=$2

root=$(bash scripts/setup-linux-cross.sh "$arch" | tail -n 1)
# The toolchain file reads the root from this name (see linux-cross.cmake).
root_var=DGRAMLINK_${preset^^}_ROOT
export "$root_var=$root"
run() { echo "==> $*"; "$@"; }
run cmake --preset "$preset" "-D$root_var=$root"
run cmake --build --preset "$preset" -j "$(nproc)"
# DGRAMLINK_TEST_RESULTS (a folder), when set, keeps the verdicts for a
# closing line (scripts/test-summary.py).
junit=()
[ -n "${DGRAMLINK_TEST_RESULTS:-}" ] && junit=(--output-junit "$DGRAMLINK_TEST_RESULTS/$preset.xml")
run ctest --preset "$preset" "${junit[@]}"
run bash scripts/check-artefacts.sh "build/$preset/lib/libdgramlink.so"
