#!/usr/bin/env bash
# Checks a built Linux library: it exports exactly SocketService's ten JNI
# functions (no JNI_OnLoad, nothing else) and depends on no JVM library.
#   check-artefacts.sh <libdgramlink.so> [more libraries...]
set -euo pipefail
expected=$(printf 'Java_io_velmora_tolvik_agent_ulp_jni_SocketService_%s\n' \
  close multiply receive receiveGpperfmon send sendto serverSocketUdp serverSocketUds socket unlink | sort)
status=0
for library in "$@"; do
  exported=$(nm -D --defined-only "$library" | awk '{print $3}' | sort)
  if [ "$exported" != "$expected" ]; then
    echo "FAIL $library exports:"; diff <(echo "$expected") <(echo "$exported") || true
    status=1
  fi
  if readelf -d "$library" | grep NEEDED | grep -qi jvm; then
    echo "FAIL $library depends on a JVM library"; status=1
  fi
  [ "$status" -eq 0 ] && echo "ok   $library: exports the ten JNI functions, needs $(readelf -d "$library" | awk '/NEEDED/{gsub(/[][]/,"",$5); printf "%s ", $5}')"
done
exit $status
