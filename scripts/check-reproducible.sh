#!/usr/bin/env bash
# The release is reproducible: builds every shipping target's library again,
# in a build directory of its own outside the tree and some time after
# scripts/release.sh made dist/, and compares SHA-256s with dist/'s files.
# Fails naming each file that differs. The install step strips the Linux
# libraries, so the stripped bytes are compared, and their debug files in
# dist/debug/ too. Only the library is built (no tests),
# and the probe's helper and classes, from which dist/dgramlink-probe.jar is
# packed again and compared (java/probe/reproduce-jar.sh); dist/dgramlink.lua is compared
# with the source's dissector and the jar's copy.
#   check-reproducible.sh [dist dir]    default dist
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/targets.sh
. scripts/targets.sh
dist=${1:-dist}
scratch=$(mktemp -d /tmp/dgramlink-reproduce.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

status=0 compared=0
for name in $(target_names); do
  shipped=$(target_release_file "$name" "$dist")
  if [ ! -f "$shipped" ]; then
    echo "==> skipping $name: $dist has no $shipped"
    continue
  fi
  prepared=$(target_setup "$name" | tail -n 1)
  target_release_build "$name" "$scratch/$name" "$prepared"
  cmake --install "$scratch/$name" --prefix "$scratch/dist" --component library >/dev/null
  pairs=("$shipped" "$(target_release_file "$name" "$scratch/dist")")
  debug=$(basename "$shipped").debug
  [ ! -f "$dist/debug/$debug" ] || pairs+=("$dist/debug/$debug" "$scratch/dist/debug/$debug")
  compared=$((compared + 1))
  set -- "${pairs[@]}"
  while [ $# -gt 0 ]; do
    expected=$(sha256sum <"$1" | cut -d' ' -f1)
    actual=$(sha256sum 2>/dev/null <"$2" | cut -d' ' -f1) || actual="no file"
    if [ "$expected" = "$actual" ]; then
      echo "ok   $1: the same bytes built again in $scratch/$name ($expected)"
    else
      echo "FAIL $1 differs when built again in $scratch/$name: $expected, then $actual"
      status=1
    fi
    shift 2
  done
done
[ "$compared" -eq 0 ] || bash java/probe/reproduce-jar.sh "$dist" "$scratch" || status=1
# The dissector is a copy of the source's: the same bytes as tools/wireshark/dgramlink.lua (the jar's copy
# is that file too, which the jar packed again above shows).
if [ "$compared" -gt 0 ]; then
  if cmp -s "$dist/dgramlink.lua" tools/wireshark/dgramlink.lua; then
    echo "ok   $dist/dgramlink.lua: the bytes of tools/wireshark/dgramlink.lua ($(sha256sum <"$dist/dgramlink.lua" | cut -d' ' -f1))"
  else
    echo "FAIL $dist/dgramlink.lua differs from tools/wireshark/dgramlink.lua (or is missing)"
    status=1
  fi
fi
[ "$compared" -gt 0 ] || { echo "FAIL check-reproducible: no library in $dist: run scripts/release.sh first"; exit 1; }
exit $status
