#!/usr/bin/env bash
# dist/dgramlink-probe.jar, the probe as one runnable jar: the probe's and the
# shared wire builder's classes, the agent's classes, Debian's Gson and
# picocli (each with its copyright file), the bash completion script
# (dgramlink-probe/dgramlink-probe.bash-completion), the Wireshark dissector
# (dgramlink-probe/dgramlink.lua, tools/wireshark's), and for every target in
# dist/ its library (jni/dgramlink_<target>.so, as in the agent's jar), the
# probe's native helper and the target's errno table, read from its own
# headers by its own compiler when its build tree was configured. Called by
# scripts/release.sh and scripts/check-reproducible.sh:
#   jar.sh build <build dir>              the helper and the probe's classes in a
#                                         configured release build tree
#   jar.sh check-helper <helper>...       its exports are the Native class's
#                                         methods and nothing else; it needs only
#                                         the C library (and the program loader)
#   jar.sh pack <dist> <builds> <out>     the jar, from dist/'s libraries and each
#                                         target's build tree <builds>/<target>
#   jar.sh reproduce <dist> <scratch>     packs it again from the libraries and
#                                         build trees that check-reproducible.sh
#                                         made in <scratch> and compares it with
#                                         <dist>/dgramlink-probe.jar
# The bytes depend on nothing but those files: entries in a fixed order, one
# fixed time stamp, fixed modes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
jni_dir=src/main/resources/jni

helper_of() {  # <build dir>: the helper's file there
  local file
  for file in "$1/lib/libdgramlink_probe_helper.so" "$1/lib/libdgramlink_probe_helper.dylib"; do
    [ -f "$file" ] && { echo "$file"; return; }
  done
  echo "FAIL dgramlink-probe jar: no native helper in $1/lib" >&2
  return 1
}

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

case ${1:-} in
  build)
    cmake --build "$2" --target dgramlink_probe_helper dgramlink_probe_java dgramlink_probe_completion -j "${DGRAMLINK_JOBS:-6}" >>"$2.log" 2>&1 ||
      { tail -n 40 "$2.log" >&2; echo "FAIL building the probe's helper and classes in $2 (log: $2.log)" >&2; exit 1; }
    ;;
  check-helper)
    shift
    check_helper "$@"
    ;;
  pack)
    dist=$2 builds=$3 out=$4
    args=()
    targets=()
    for library in "$dist/$jni_dir"/dgramlink_*.so; do
      target=$(basename "$library" .so)
      target=${target#dgramlink_}
      build=$builds/$target
      targets+=("$target")
      args+=(--target "$target" "$library" "$(helper_of "$build")" "$build/java/probe-data/dgramlink-probe/errno-names")
    done
    [ "${#targets[@]}" -gt 0 ] || { echo "FAIL dgramlink-probe jar: no library in $dist/$jni_dir" >&2; exit 1; }
    # The classes are the same on every target: the first build tree's (linux_x86_64 sorts first when built).
    host=$builds/linux_x86_64
    [ -d "$host/java/probe" ] || host=$builds/${targets[0]}
    ident=$(python3 "$root/scripts/manifest.py" "$dist" "$dist/$jni_dir/dgramlink_${targets[0]}.so" |
      python3 -c 'import json, sys; a = json.load(sys.stdin)["artefacts"][0]; print(a["version"], a["commit"])')
    read -r version commit <<<"$ident"
    # The probe's dependencies, as its build tree found them: Debian's Gson and picocli.
    gson=$(sed -n 's/^DGRAMLINK_GSON_JAR:FILEPATH=//p' "$host/CMakeCache.txt")
    picocli=$(sed -n 's/^DGRAMLINK_PICOCLI_JAR:FILEPATH=//p' "$host/CMakeCache.txt")
    python3 "$root/java/probe/pack_jar.py" "$out" --version "$version" --commit "$commit" \
      --classes "$host/java/main" --classes "$host/java/probe" \
      --bundle "$gson" /usr/share/doc/libgoogle-gson-java/copyright \
      --bundle "$picocli" /usr/share/doc/libpicocli-java/copyright \
      --file dgramlink-probe/dgramlink-probe.bash-completion "$host/bin/dgramlink-probe.bash-completion" \
      --file dgramlink-probe/dgramlink.lua "$root/tools/wireshark/dgramlink.lua" "${args[@]}"
    ;;
  reproduce)
    dist=$2 scratch=$3
    shipped=$dist/dgramlink-probe.jar again=$scratch/dgramlink-probe.jar
    [ -f "$shipped" ] || { echo "FAIL check-reproducible: no $shipped: run scripts/release.sh first"; exit 1; }
    bash "$0" pack "$scratch/dist" "$scratch" "$again"
    expected=$(sha256sum <"$shipped" | cut -d' ' -f1)
    actual=$(sha256sum <"$again" | cut -d' ' -f1)
    if [ "$expected" = "$actual" ]; then
      echo "ok   $shipped: the same bytes packed again from $scratch ($expected)"
    else
      echo "FAIL $shipped differs when packed again from $scratch: $expected, then $actual; entries that differ:"
      python3 - "$shipped" "$again" <<'PY'
import sys, zipfile
a, b = (zipfile.ZipFile(p) for p in sys.argv[1:])
names = sorted(set(a.namelist()) | set(b.namelist()))
for n in names:
    x = a.read(n) if n in a.namelist() else None
    y = b.read(n) if n in b.namelist() else None
    if x != y:
        print("  " + n)
PY
      exit 1
    fi
    ;;
  *)
    echo "usage: jar.sh build <build dir> | check-helper <helper>... | pack <dist> <builds> <out> | reproduce <dist> <scratch>" >&2
    exit 2
    ;;
esac
