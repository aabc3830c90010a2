#!/usr/bin/env bash
# macOS arm64: installs zig (cached), compiles the library with the warnings
# as errors against the macOS headers, links it as the Mach-O dylib
# dgramlink_macos_aarch64.so and checks it. Nothing runs it here: that needs
# a Mac.
set -euo pipefail
cd "$(dirname "$0")/.."

DGRAMLINK_ZIG=$(bash scripts/setup-macos-toolchain.sh | tail -n 1)
export DGRAMLINK_ZIG
run() { echo "==> $*"; "$@"; }
run cmake --preset macos-arm64
run cmake --build --preset macos-arm64 -j "$(nproc)"
run bash scripts/check-artefacts.sh build/macos-arm64/lib/dgramlink_macos_aarch64.so
