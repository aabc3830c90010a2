#!/usr/bin/env bash
# The fault table (tests/fault) on a release's library, in a Linux cross
# target's own JVM under qemu: the fault shim goes into the guest through the
# emulator command (qemu -E LD_PRELOAD=..., which the build gives the fault
# programs), the JVM loads the given library (DGRAMLINK_TEST_LIBRARY) and the
# shim patches it by its path (DGRAMLINK_FAULT_LIBRARY). The test programs
# come from the target's development build, build/<preset> (configured and
# built here when missing, brought up to date otherwise); the run is the
# tests labelled fault_library: the table, its checks around it and the
# shim's look at the library's imports. The verdicts land in
# build/test-results/fault-release-<target>.xml.
#
#   fault-release.sh <target> [LIBRARY]   linux_ppc64le or linux_aarch64;
#                                         LIBRARY defaults to dist/'s file of the target
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/targets.sh
. scripts/targets.sh

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ "$(target_fact "$1" toolchain 2>/dev/null)" != cmake/toolchains/linux-cross.cmake ]; then
  echo "usage: fault-release.sh <target> [LIBRARY], a Linux cross target of cmake/targets.txt" >&2
  exit 2
fi
target=$1
preset=$(target_fact "$target" preset)
library=${2:-$(target_release_file "$target" dist)}
[ -f "$library" ] || { echo "fault-release: no library at $library (scripts/release.sh makes dist/)" >&2; exit 2; }
library=$(realpath "$library")
echo "==> $target: the fault table on $library (sha256 $(sha256sum "$library" | cut -d' ' -f1))"

root=$(target_setup "$target" | tail -n 1)
build=build/$preset
if [ ! -f "$build/CMakeCache.txt" ]; then
  run env "$(target_environment "$target" "$root")" cmake --preset "$preset"
fi
run cmake --build "$build" --target dgramlink_fault_tests dgramlink_fault_shim_tests
mkdir -p build/test-results
run env "DGRAMLINK_TEST_LIBRARY=$library" "DGRAMLINK_FAULT_LIBRARY=$library" \
  ctest --preset "$preset" -L fault_library --output-junit "$PWD/build/test-results/fault-release-$target.xml"
target_not_run "$target" fault-release
