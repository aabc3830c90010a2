#!/usr/bin/env bash
# The macOS arm64 dylib's own code through the JVM tests: Debian's arm64
# OpenJDK 17 under qemu-aarch64 loads the macOS host (tests/macos-host, an
# aarch64 Linux library built by the cross g++) in place of the library; the
# host loads the dylib, checks its code signature, binds its libSystem
# imports to translations onto Linux and registers its ten exports. Then the
# fault table, failing the dylib's calls in those translations, the soak
# through the host, and the patched copies that must fail.
#
#   macos-host.sh [DYLIB]
#
# DYLIB defaults to build/macos-arm64/lib/dgramlink_macos_aarch64.so (made by
# scripts/cross-macos.sh when missing); .ci/run gives the one in dist/. Builds
# in build/macos-host (a plain configure: the aarch64 preset with the host's
# own options, which a workflow cannot take). The verdicts land in
# build/test-results/macos-host.xml, for the closing line
# (scripts/test-summary.py).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/targets.sh
. scripts/targets.sh

zig=$(target_setup macos_aarch64 | tail -n 1)
dylib=${1:-build/macos-arm64/lib/dgramlink_macos_aarch64.so}
if [ $# -eq 0 ] && [ ! -f "$dylib" ]; then run bash scripts/cross-macos.sh; fi
[ -f "$dylib" ] || { echo "macos-host: no dylib at $dylib" >&2; exit 2; }
dylib=$(realpath "$dylib")
echo "==> running $dylib (sha256 $(sha256sum "$dylib" | cut -d' ' -f1))"

root=$(target_setup linux_aarch64 | tail -n 1)
build=build/macos-host
run env "$(target_environment linux_aarch64 "$root")" cmake --preset "$(target_fact linux_aarch64 preset)" \
  -B "$build" "-DDGRAMLINK_MACOS_ZIG=$zig" "-DDGRAMLINK_MACOS_DYLIB=$dylib"
run cmake --build "$build"
mkdir -p build/test-results
run ctest --test-dir "$build" --output-on-failure -j 4 -R 'macos_host' --output-junit "$PWD/build/test-results/macos-host.xml"
target_not_run macos_aarch64 macos-host "$build"
