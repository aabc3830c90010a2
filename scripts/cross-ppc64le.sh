#!/usr/bin/env bash
# Linux ppc64le: prepares the cross compiler, qemu and the ppc64el root,
# cross-builds the library and both test programs, runs the unit tests under
# qemu-ppc64le and the JVM tests inside the root's ppc64le JVM (under qemu
# too), then checks the library.
set -euo pipefail
cd "$(dirname "$0")/.."

root=$(bash scripts/setup-ppc64le.sh | tail -n 1)
export DGRAMLINK_PPC64LE_ROOT=$root
run() { echo "==> $*"; "$@"; }
run cmake --preset ppc64le -DDGRAMLINK_PPC64LE_ROOT="$root"
run cmake --build --preset ppc64le -j "$(nproc)"
run ctest --preset ppc64le
run bash scripts/check-artefacts.sh build/ppc64le/lib/libdgramlink.so
