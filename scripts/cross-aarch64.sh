#!/usr/bin/env bash
# Linux aarch64: cross-builds with Debian's g++, runs every test under
# qemu-aarch64 (the JVM tests in the arm64 root's JVM) and checks the library
# build/aarch64/lib/libdgramlink.so (scripts/cross-linux.sh).
exec bash "$(dirname "$0")/cross-linux.sh" arm64 aarch64
