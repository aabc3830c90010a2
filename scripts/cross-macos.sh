#!/usr/bin/env bash
# macOS arm64: installs the pinned zig (cached, its SHA-256 checked),
# compiles the library with the warnings as errors against the macOS headers,
# links it as the Mach-O dylib dgramlink_macos_aarch64.so and checks it.
# Nothing runs it here: that needs a Mac.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/targets.sh
. scripts/targets.sh
target=macos_aarch64
preset=$(target_fact "$target" preset)

zig=$(target_setup "$target" | tail -n 1)
run env "$(target_environment "$target" "$zig")" cmake --workflow --preset "$preset"
run bash scripts/check-artefacts.sh "build/$preset/lib/dgramlink_$target.so"
