#!/usr/bin/env bash
# A Linux cross target: prepares the cross compiler, qemu and the private root
# of its Debian architecture, cross-builds the library and both test
# programs, runs the unit tests under qemu and the JVM tests, the soak and
# the probe's demo inside the root's JVM (under qemu too), then checks the
# library. The tests' verdicts land in build/test-results/<preset>.xml.
#
#   cross-linux.sh <target>    linux_ppc64le or linux_aarch64 (cmake/targets.txt)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/targets.sh
. scripts/targets.sh
require_linux_cross_target cross-linux.sh "$@"
target=$1
preset=$(target_fact "$target" preset)

root=$(target_setup "$target" | tail -n 1)
rm -f "build/test-results/$preset.xml"
run env "$(target_environment "$target" "$root")" cmake --workflow --preset "$preset"
run bash scripts/check-artefacts.sh "build/$preset/lib/libdgramlink.so"
target_not_run "$target" cross-linux "build/$preset"
