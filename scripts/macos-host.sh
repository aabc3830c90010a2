#!/usr/bin/env bash
# The macOS arm64 dylib's own code through the JVM tests: Debian's arm64
# OpenJDK 17 under qemu-aarch64 loads the macOS host (tests/macos-host, an
# aarch64 Linux library built by the cross g++) in place of the library; the
# host loads the dylib, checks its code signature, binds its libSystem
# imports to translations onto Linux and registers its ten exports. Then the
# patched copies that must fail.
#
#   macos-host.sh [DYLIB]
#
# DYLIB defaults to build/macos-arm64/lib/dgramlink_macos_aarch64.so (made by
# scripts/cross-macos.sh when missing); .ci/run gives the one in dist/. Builds
# in build/macos-host. DGRAMLINK_TEST_RESULTS (a folder), when set, keeps the
# verdicts for a closing line (scripts/test-summary.py).
set -euo pipefail
cd "$(dirname "$0")/.."
run() { echo "==> $*"; "$@"; }

zig=$(bash scripts/setup-macos-toolchain.sh | tail -n 1)
dylib=${1:-build/macos-arm64/lib/dgramlink_macos_aarch64.so}
if [ $# -eq 0 ] && [ ! -f "$dylib" ]; then run bash scripts/cross-macos.sh; fi
[ -f "$dylib" ] || { echo "macos-host: no dylib at $dylib" >&2; exit 2; }
dylib=$(realpath "$dylib")
echo "==> running $dylib (sha256 $(sha256sum "$dylib" | cut -d' ' -f1))"

root=$(bash scripts/setup-aarch64.sh | tail -n 1)
build=build/macos-host
run cmake --preset aarch64 -B "$build" "-DDGRAMLINK_AARCH64_ROOT=$root" "-DDGRAMLINK_MACOS_ZIG=$zig" \
  "-DDGRAMLINK_MACOS_DYLIB=$dylib"
run cmake --build "$build" -j "${DGRAMLINK_JOBS:-6}"
junit=()
[ -n "${DGRAMLINK_TEST_RESULTS:-}" ] && junit=(--output-junit "$DGRAMLINK_TEST_RESULTS/macos-host.xml")
run ctest --test-dir "$build" --output-on-failure -j 4 -R 'macos_host' "${junit[@]}"
