#!/usr/bin/env bash
# Prepares the Linux aarch64 cross build and its tests: the cross compiler,
# qemu-aarch64 and the private arm64 root (scripts/setup-linux-cross.sh).
# Prints the root's path on its last line.
exec bash "$(dirname "$0")/setup-linux-cross.sh" arm64
