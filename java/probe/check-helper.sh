#!/usr/bin/env bash
# The probe's native helpers, before the jar carries them: each exports the
# JNI names of the Native class's native methods and nothing else, and needs
# only the C library (and the program loader). Called by scripts/release.sh:
#   check-helper.sh <helper>...
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

# The JNI names the helper must export: one per native method of Native.java.
expected_exports() {
  sed -n 's/.*private static native [a-z]* \([a-zA-Z0-9]*\)(.*/Java_io_velmora_tolvik_agent_ulp_probe_Native_\1/p' \
    "$root/java/probe/io/velmora/tolvik/agent/ulp/probe/Native.java" | sort
}

# The program loaders of cmake/targets.txt, which an ELF helper may also
# need: aarch64's exports the stack protector's guard word.
program_loaders() {
  # shellcheck source=scripts/targets.sh
  . "$root/scripts/targets.sh"
  local name
  for name in $(target_names); do target_fact "$name" loader; done | grep -vx -- -
}

check_helper() {
  local helper status=0 exports dependencies
  for helper in "$@"; do
    if [ "$(head -c 4 "$helper" | od -An -tx1 | tr -d ' ')" = cffaedfe ]; then
      exports=$(llvm-objdump-14 --macho --exports-trie "$helper" | awk '/^0x/ {sub(/^_/, "", $2); print $2}' | sort)
      dependencies=$(llvm-otool-14 -L "$helper" | tail -n +2 | awk '{print $1}' | grep -v dgramlink_probe_helper || true)
      wanted_dependencies=/usr/lib/libSystem.B.dylib
    else
      exports=$(llvm-nm-14 -D --defined-only "$helper" | awk '{print $NF}' | sort)
      dependencies=$(readelf -d "$helper" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -vxF "$(program_loaders)" || true)
      wanted_dependencies=libc.so.6
    fi
    if [ "$exports" != "$(expected_exports)" ]; then
      echo "FAIL $helper exports, against Native.java's native methods:"
      diff <(echo "$exports") <(expected_exports) || true
      status=1
    elif [ "$dependencies" != "$wanted_dependencies" ]; then
      echo "FAIL $helper depends on: $(echo "$dependencies" | tr '\n' ' ') (only $wanted_dependencies expected)"
      status=1
    else
      echo "ok   $helper: exports the $(echo "$exports" | wc -l) methods of Native and nothing else, needs $wanted_dependencies"
    fi
  done
  return $status
}

[ $# -gt 0 ] || { echo "usage: check-helper.sh <helper>..." >&2; exit 2; }
check_helper "$@"
