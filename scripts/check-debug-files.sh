#!/usr/bin/env bash
# Checks that a crash in a shipped Linux library can still be read: for each
# library of <dist>/src/main/resources/jni/ that is ELF, its debug file
# <dist>/debug/<name>.debug is there and is its own (the same build ID, and
# the library's .gnu_debuglink names it with its CRC-32), carries the symbol
# table and the DWARF the library lost, and resolves, alone, an address
# inside the code of the export receive to that function and to the source
# file that defines it (addr2line of the target's binutils, as an engineer
# reads a native frame of an hs_err file; docs/release.md).
#   check-debug-files.sh [dist dir]    default dist
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/targets.sh
. scripts/targets.sh
# shellcheck source=scripts/require.sh
. scripts/require.sh
dist=${1:-dist}
require check-debug-files scripts/install-deps.sh readelf llvm-objcopy-14 python3 || exit 1
export_name=Java_io_velmora_tolvik_agent_ulp_jni_SocketService_receive
# The source file that defines the export, as the tree has it.
source_file=$(grep -lE "(^|[ *])$export_name\\(" src/jni/*.cpp)

status=0 checked=0
fail() { echo "FAIL $library: $*"; bad=1; }

build_id() { readelf -n "$1" | sed -n 's/.*Build ID: //p'; }

# The file name and CRC-32 that .gnu_debuglink holds, and the CRC-32 of
# the debug file, on one line.
debuglink() {
  python3 - "$1" "$2" <<'PY'
import os, subprocess, sys, tempfile, zlib
library, debug = sys.argv[1:]
with tempfile.TemporaryDirectory() as scratch:
    out = os.path.join(scratch, "link")
    subprocess.run(["llvm-objcopy-14", f"--dump-section=.gnu_debuglink={out}", library, os.path.join(scratch, "copy")],
                   check=True, capture_output=True)
    link = open(out, "rb").read()
name = link[:link.index(b"\0")].decode()
crc = int.from_bytes(link[-4:], "little")
print(name, f"{crc:08x}", f"{zlib.crc32(open(debug, 'rb').read()):08x}")
PY
}

for name in $(target_names); do
  library=$(target_release_file "$name" "$dist")
  if [ ! -f "$library" ] || [ "$(head -c 4 "$library" | od -An -tx1 | tr -d ' ')" != 7f454c46 ]; then continue; fi
  checked=$((checked + 1)) bad=0
  debug=$dist/debug/$(basename "$library").debug
  if [ ! -f "$debug" ]; then
    fail "no debug file at $debug"
    status=1
    continue
  fi
  addr2line=$(target_fact "$name" triplet)-addr2line
  require check-debug-files scripts/install-deps.sh "$addr2line" || exit 1

  if [ -z "$(build_id "$library")" ] || [ "$(build_id "$library")" != "$(build_id "$debug")" ]; then
    fail "build ID '$(build_id "$library")', its debug file's '$(build_id "$debug")'"
  fi
  read -r link_name link_crc debug_crc <<<"$(debuglink "$library" "$debug")"
  [ "$link_name" = "$(basename "$debug")" ] || fail ".gnu_debuglink names '$link_name', not $(basename "$debug")"
  [ "$link_crc" = "$debug_crc" ] || fail ".gnu_debuglink's CRC-32 is $link_crc, $debug's is $debug_crc"
  sections=$(readelf -SW "$debug")
  grep -Eq ' \.symtab +SYMTAB ' <<<"$sections" || fail "$debug has no symbol table"
  grep -Eq ' \.debug_info +PROGBITS ' <<<"$sections" || fail "$debug has no DWARF (.debug_info)"

  # An address in the middle of the export's code, from the stripped
  # library's own dynamic symbol table.
  read -r value size < <(readelf --dyn-syms -W "$library" | awk -v n="$export_name" '$NF == n {print $2, $3}')
  if [ -z "${value:-}" ]; then
    fail "exports no $export_name"
  else
    address=$(printf '0x%x' $((0x$value + size / 2)))
    # With -i the inlined frames come first and the function whose code it
    # is last: its name, then its file and line.
    frames=$("$addr2line" -f -i -e "$debug" "$address")
    function=$(tail -n 2 <<<"$frames" | head -n 1)
    line=$(tail -n 1 <<<"$frames")
    if [ "$function" = "$export_name" ] && [[ $line == */"$source_file":[0-9]* ]]; then
      echo "ok   $library: debug file $debug (build ID $(build_id "$debug")); $address resolves to $function at $line"
    else
      fail "$address (inside $export_name) resolves through $debug to '$function' at '$line', not to $export_name in $source_file"
    fi
  fi
  [ "$bad" -eq 0 ] || status=1
done
[ "$checked" -gt 0 ] || { echo "FAIL check-debug-files: no Linux library in $dist: run scripts/release.sh first"; exit 1; }
exit $status
