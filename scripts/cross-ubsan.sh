#!/usr/bin/env bash
# A Linux cross target under UndefinedBehaviorSanitizer: the library, the
# unit tests and the JVM test programs cross-built with
# -fsanitize=undefined -fno-sanitize-recover=all (any finding aborts the
# process, so it fails its test), then every test of the cross build run
# under qemu, the JVM tests and the soak in the target's own JVM. The runtime
# is Debian's libubsan1-<arch>-cross (setup-linux-cross.sh installs it), found after the root's own libraries
# (cmake/toolchains/linux-cross.cmake). Builds in build/<preset>-ubsan (a
# plain configure: the target's preset with the sanitizer options, which a
# workflow cannot take); the verdicts land in
# build/test-results/<preset>-ubsan.xml.
#
#   cross-ubsan.sh <target>    linux_ppc64le or linux_aarch64 (cmake/targets.txt)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/targets.sh
. scripts/targets.sh
require_linux_cross_target cross-ubsan.sh "$@"
target=$1
preset=$(target_fact "$target" preset)

# The setup installs the cross UBSan runtime with the compiler.
root=$(target_setup "$target" | tail -n 1)
build=build/$preset-ubsan
run env "$(target_environment "$target" "$root")" cmake --preset "$preset" -B "$build" \
  -DDGRAMLINK_SANITIZE=ON -DDGRAMLINK_SANITIZERS=undefined
run cmake --build "$build"
mkdir -p build/test-results
# The JVM options of the qemu test presets; a finding prints its stack and
# aborts. The JVM's own signal handlers are left to the JVM.
run env DGRAMLINK_TEST_JVM_OPTIONS="-XX:TieredStopAtLevel=1 -XX:+UseSerialGC" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0 \
  ctest --test-dir "$build" --output-on-failure -j 6 --output-junit "$PWD/build/test-results/$preset-ubsan.xml"
target_not_run "$target" cross-ubsan "$build"
