#!/usr/bin/env bash
# Prepares the Linux ppc64le cross build and its tests: the cross compiler,
# qemu-ppc64le and the private ppc64el root (scripts/setup-linux-cross.sh).
# Prints the root's path on its last line.
exec bash "$(dirname "$0")/setup-linux-cross.sh" ppc64el
