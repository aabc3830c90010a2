#!/usr/bin/env bash
# The long soak: the CI soak test (jvm_soak) with more datagrams, 5,000,000
# through each receiving method unless told otherwise. It prints what each
# channel decoded and refused, the rate, the kernel's drops, and the
# process's resident memory, threads and descriptors at the first tenth and
# at the end; it fails on the first wrong record, line or growth.
#   bash scripts/soak.sh [--datagrams N]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
[ $# -gt 0 ] || set -- --datagrams 5000000
exec sh build/default/soak "$@"
