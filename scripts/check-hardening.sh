#!/usr/bin/env bash
# Checks that every library a release ships is hardened and stripped, as
# cmake/Hardening.cmake and the install step make it: each library of
# <dist>/src/main/resources/jni/ and each native helper inside
# <dist>/dgramlink-probe.jar, the facts read from the bytes with readelf
# (llvm-nm-14 for a Mach-O dylib). Debian's checksec prints its table beside
# them, for the reader; the verdict is this script's.
#  - every ELF library: full RELRO (a GNU_RELRO segment and BIND_NOW), NX (a
#    GNU_STACK segment without execute), a stack canary (__stack_chk_fail
#    imported), no .symtab and no .debug_* section;
#  - the Linux libraries also: at least one fortified call (a __*_chk
#    import), and within their size goal: 64 KiB on x86_64, 72 KiB on
#    ppc64le and aarch64 (their 64 KiB page alignment puts the writable
#    segment past 64 KiB);
#  - a Mach-O dylib: ___stack_chk_fail imported, and no local symbol (it
#    was linked with -x).
# Each failure names the library and the property it lacks.
#   check-hardening.sh [dist dir]    default dist
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=scripts/require.sh
. "$here/require.sh"
dist=${1:-dist}
require check-hardening scripts/install-deps.sh readelf llvm-nm-14 python3 || exit 1

libraries=("$dist"/src/main/resources/jni/*.so)
[ -e "${libraries[0]}" ] || { echo "FAIL check-hardening: no library in $dist/src/main/resources/jni: run scripts/release.sh first"; exit 1; }
jar=$dist/dgramlink-probe.jar
[ -f "$jar" ] || { echo "FAIL check-hardening: no $jar: run scripts/release.sh first"; exit 1; }
scratch=$(mktemp -d /tmp/dgramlink-hardening.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
# The helpers as the jar carries them.
python3 - "$jar" "$scratch" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as jar:
    for name in jar.namelist():
        if name.startswith("dgramlink-probe/native/dgramlink_probe_helper_") and name.endswith(".so"):
            with open(os.path.join(sys.argv[2], os.path.basename(name)), "wb") as f:
                f.write(jar.read(name))
PY
helpers=("$scratch"/dgramlink_probe_helper_*.so)
[ -e "${helpers[0]}" ] || { echo "FAIL check-hardening: $jar carries no native helper"; exit 1; }

status=0
fail() { echo "FAIL $shown: $*"; bad=1; }

# The largest a Linux library may be, by its release name.
size_goal() {
  case $1 in
    dgramlink_linux_x86_64.so) echo 65536 ;;
    dgramlink_linux_*.so) echo 73728 ;;
    *) echo 0 ;;
  esac
}

check_elf() {  # <file> <kind: library or helper>
  local segments dynamic imports sections size goal
  segments=$(readelf -lW "$1")
  dynamic=$(readelf -dW "$1")
  # The name follows the section index UND (ppc64le puts a local entry
  # column before it).
  imports=$(readelf --dyn-syms -W "$1" |
    awk '{for (i = 1; i < NF; i++) if ($i == "UND") {name = $(i + 1); sub(/@.*/, "", name); print name}}')
  sections=$(readelf -SW "$1" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\).*/\1/p')
  grep -q GNU_RELRO <<<"$segments" || fail "no RELRO (no GNU_RELRO segment)"
  grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || fail "RELRO is partial: no BIND_NOW"
  grep -Eq 'GNU_STACK +(0x[0-9a-f]+ +){5}RW ' <<<"$segments" || fail "no NX: the GNU_STACK segment is missing or executable"
  grep -qx __stack_chk_fail <<<"$imports" || fail "no stack canary: __stack_chk_fail is not imported"
  ! grep -qx .symtab <<<"$sections" || fail "not stripped: it has a .symtab section"
  ! grep -q '^\.debug_' <<<"$sections" || fail "not stripped: it has debug sections ($(grep '^\.debug_' <<<"$sections" | tr '\n' ' '))"
  [ "$2" = library ] || return 0
  grep -Eq '^__.+_chk$' <<<"$imports" || fail "not fortified: no __*_chk import"
  size=$(stat -c %s "$1")
  goal=$(size_goal "$(basename "$1")")
  [ "$goal" -eq 0 ] || [ "$size" -lt "$goal" ] || fail "$size bytes, not under its size goal of $goal"
  summary="full RELRO, NX, canary, fortified ($(grep -Ec '^__.+_chk$' <<<"$imports") __*_chk), stripped, $size bytes"
}

check_macho() {  # <file>
  llvm-nm-14 -u "$1" | awk '{print $NF}' | grep -qx ___stack_chk_fail || fail "no stack canary: ___stack_chk_fail is not imported"
  local locals
  # llvm-nm marks a local symbol's type in lower case (t, d, s, b).
  locals=$(llvm-nm-14 -a "$1" | awk '$(NF-1) ~ /^[a-z]$/' | wc -l)
  [ "$locals" -eq 0 ] || fail "not stripped: $locals local symbols"
  summary="canary, no local symbols, $(stat -c %s "$1") bytes"
}

for file in "${libraries[@]}" "${helpers[@]}"; do
  kind=library shown=$file
  if [[ $file == "$scratch"/* ]]; then kind=helper shown="$jar!$(basename "$file")"; fi
  bad=0 summary=
  case $(head -c 4 "$file" | od -An -tx1 | tr -d ' ') in
    7f454c46)
      check_elf "$file" "$kind"
      [ "$kind" = library ] || summary="full RELRO, NX, canary, stripped"
      ;;
    cffaedfe) check_macho "$file" ;;
    *) fail "neither ELF nor 64-bit Mach-O" ;;
  esac
  if [ "$bad" -eq 0 ]; then
    echo "ok   $shown: $summary"
  else
    status=1
  fi
done

# Debian's checksec on the ELF files, for the reader: its table judges
# nothing here.
if command -v checksec >/dev/null; then
  echo "     checksec: RELRO,STACK CANARY,NX,PIE,RPATH,RUNPATH,Symbols,FORTIFY,Fortified,Fortifiable,FILE"
  for file in "${libraries[@]}" "${helpers[@]}"; do
    [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
    checksec --output=csv --file="$file" 2>/dev/null | sed "s|^|     checksec: |" || true
  done
fi
exit $status
