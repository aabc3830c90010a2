#!/usr/bin/env bash
# Linux ppc64le: cross-builds with Debian's g++, runs every test under
# qemu-ppc64le (the JVM tests in the ppc64el root's JVM) and checks the library
# build/ppc64le/lib/libdgramlink.so (scripts/cross-linux.sh).
exec bash "$(dirname "$0")/cross-linux.sh" ppc64el ppc64le
