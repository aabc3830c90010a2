#!/usr/bin/env bash
# dist/dgramlink-probe.jar, the probe as one runnable jar: the probe's and the
# shared wire builder's classes, the agent's classes, Debian's Gson and
# picocli (each with its copyright file), the bash completion script
# (dgramlink-probe/dgramlink-probe.bash-completion), the Wireshark dissector
# (dgramlink-probe/dgramlink.lua, tools/wireshark's), and for every target in
# dist/ its library (jni/dgramlink_<target>.so, as in the agent's jar), the
# probe's native helper and the target's errno table, read from its own
# headers by its own compiler when its build tree was configured. Packed by
# java/probe/pack_jar.py; called by scripts/release.sh and
# java/probe/reproduce-jar.sh:
#   pack-jar.sh <dist> <builds> <out>   the jar, from dist/'s libraries and each
#                                       target's build tree <builds>/<target>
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

[ $# -eq 3 ] || { echo "usage: pack-jar.sh <dist> <builds> <out>" >&2; exit 2; }
dist=$1 builds=$2 out=$3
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
