#!/usr/bin/env bash
# Checks built libraries, Linux (ELF, any architecture) or macOS (Mach-O):
#  - they export exactly SocketService's ten JNI functions (no JNI_OnLoad,
#    nothing else);
#  - they depend on no JVM library;
#  - ELF: they need nothing beyond libc, libstdc++, libgcc_s and a target's
#    loader (cmake/targets.txt),
#    and no glibc symbol version above the oldest glibc the Linux targets
#    support (the glibc and libstdc++ versions they require are printed);
#  - Mach-O: an arm64 dylib that needs only libSystem, carries the install
#    name under which the agent packs it, and is signed (arm64 macOS loads
#    no unsigned code).
#   check-artefacts.sh <library> [more libraries...]
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=scripts/targets.sh
. "$here/targets.sh"
# shellcheck source=scripts/require.sh
. "$here/require.sh"
expected=$(printf 'Java_io_velmora_tolvik_agent_ulp_jni_SocketService_%s\n' \
  close multiply receive receiveGpperfmon send sendto serverSocketUdp serverSocketUds socket unlink | sort)
# The install names under which the agent packs a macOS library, and the
# libraries an ELF one may need: the C and C++ runtime and the program
# loaders of the table's targets.
macos_install_names=() loaders=()
for name in $(target_names); do
  [[ $name != macos_* ]] || macos_install_names+=("$(target_release_file "$name" . | cut -c3-)")
  loader=$(target_fact "$name" loader)
  [ "$loader" = - ] || loaders+=("$loader")
done
elf_allowed=$(printf '%s\n' libc.so.6 libstdc++.so.6 libgcc_s.so.1 "${loaders[@]}")
glibc_floor=2.17
# Debian's LLVM 14 (scripts/install-deps.sh installs it): Mach-O tools, and
# an nm that reads ELF of any architecture.
otool=llvm-otool-14
objdump=llvm-objdump-14
nm=llvm-nm-14

status=0
fail() { echo "FAIL $library: $*"; bad=1; }

# The highest version of each versioned library the ELF file asks for.
required_versions() {
  readelf -V -W "$1" | awk '/Name: (GLIBC|GLIBCXX|CXXABI|GCC)_[0-9]/{print $3}' |
    sort -t_ -k1,1 -k2,2V | awk -F_ '{top[$1]=$0} END{for (k in top) printf "%s ", top[k]}'
}

check_exports() {
  if [ "$1" != "$expected" ]; then
    fail "exports differ from the ten JNI functions (< missing, > extra):"
    diff <(echo "$expected") <(echo "$1") | grep '^[<>]' || true
  fi
}

check_elf() {
  require check-artefacts scripts/install-deps.sh readelf "$nm" || exit 1
  check_exports "$("$nm" -D --defined-only "$library" | awk '{print $3}' | sort)"
  local needed
  needed=$(readelf -d "$library" | awk '/NEEDED/{gsub(/[][]/,"",$5); print $5}')
  grep -qi jvm <<<"$needed" && fail "depends on a JVM library"
  local extra
  extra=$(grep -vxF "$elf_allowed" <<<"$needed" || true)
  [ -z "$extra" ] || fail "needs libraries beyond the system runtime: $extra"
  local glibc
  glibc=$(required_versions "$library" | grep -o 'GLIBC_[0-9.]*' | cut -d_ -f2 || true)
  [ -z "$glibc" ] || [ "$(printf '%s\n' "$glibc" "$glibc_floor" | sort -V | tail -n 1)" = "$glibc_floor" ] ||
    fail "requires glibc $glibc, newer than $glibc_floor"
  summary="$(readelf -h "$library" | awk -F: '/Machine/{gsub(/^ +/,"",$2); print $2}'); needs ${needed//$'\n'/ }; requires $(required_versions "$library")"
}

check_macho() {
  require check-artefacts scripts/install-deps.sh "$objdump" "$otool" || exit 1
  local header
  header=$("$objdump" --macho --private-header "$library")
  grep -Eq 'ARM64 .* DYLIB' <<<"$header" || fail "is not an arm64 dylib"
  # The export trie is what dyld binds against; nm's external symbols would
  # also list private externs.
  check_exports "$("$objdump" --macho --exports-trie "$library" | awk '/^0x/{sub(/^_/,"",$2); print $2}' | sort)"
  local install_name
  install_name=$("$otool" -D "$library" | tail -n +2)
  printf '%s\n' "${macos_install_names[@]}" | grep -qxF -- "$install_name" ||
    fail "install name is '$install_name', not '${macos_install_names[*]}'"
  local deps
  deps=$("$otool" -L "$library" | tail -n +2 | awk '{print $1}' | grep -vxF "$install_name" || true)
  grep -qi jvm <<<"$deps" && fail "depends on a JVM library"
  [ "$deps" = /usr/lib/libSystem.B.dylib ] || fail "depends on more than libSystem: ${deps//$'\n'/ }"
  local commands
  commands=$("$otool" -l "$library")
  grep -q LC_CODE_SIGNATURE <<<"$commands" || fail "carries no code signature"
  local minos
  minos=$(awk '/LC_BUILD_VERSION/{b=1} b&&/minos/{print $2; exit}' <<<"$commands")
  summary="Mach-O arm64 dylib, install name $install_name; needs ${deps//$'\n'/ }; macOS $minos or later"
}

for library in "$@"; do
  summary=
  bad=0
  if [ ! -f "$library" ]; then
    fail "no such file"
  else
    case $(head -c 4 "$library" | od -An -tx1 | tr -d ' ') in
      7f454c46) check_elf ;;
      cffaedfe) check_macho ;;
      *) fail "neither ELF nor 64-bit Mach-O" ;;
    esac
  fi
  if [ "$bad" -eq 0 ]; then
    echo "ok   $library: exports the ten JNI functions; $summary"
  else
    status=1
    [ -z "$summary" ] || echo "     $library: $summary"
  fi
done
exit $status
