#!/usr/bin/env bash
# The macOS library links no C++ runtime library, so it must need nothing
# from one. libc++ up to LLVM 14 (as in Xcode 14) keeps parts of the
# standard library (std::to_chars's decimal path among them) in libc++.dylib
# rather than in its headers, so code that compiles against a newer libc++
# without a trace could fail to link on a Mac with such a toolchain.
#
# This compiles every source of the macOS build again with its own flags,
# but with clang 14 for the target's clang triple (cmake/targets.txt) and
# LLVM 14's libc++ headers (Debian's libc++-14-dev, which
# scripts/setup-macos-toolchain.sh installs with clang 14 and lld 14),
# then fails if any object leaves a C++ runtime symbol undefined, and links
# the objects as the macOS build links them (ld64.lld, libSystem only).
#   check-libcxx14.sh [macOS build dir]    default build/macos-arm64
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/macos-arm64}
[ -f "$build/compile_commands.json" ] ||
  { echo "check-libcxx14: no $build/compile_commands.json: run scripts/cross-macos.sh first" >&2; exit 1; }
# shellcheck source=scripts/targets.sh
. scripts/targets.sh
# shellcheck source=scripts/require.sh
. scripts/require.sh
target=macos_aarch64
triple=$(target_fact "$target" clang)
libcxx=/usr/lib/llvm-14/include/c++/v1
require check-libcxx14 "$(target_fact "$target" setup)" clang++-14 llvm-nm-14 llvm-cxxfilt-14 python3 \
  /usr/lib/llvm-14/bin/ld64.lld "$libcxx"

# shellcheck source=cmake/zig/zig-env.sh
. cmake/zig/zig-env.sh
zig=$(pinned_zig)
zig_libc=$(dirname "$zig")/lib/libc
resource=$(clang++-14 -print-resource-dir)
out=$build/libcxx14
rm -rf "$out"
mkdir -p "$out"

# clang 14 for the same target, with no header search of its own: LLVM 14's
# libc++, clang's own headers, then the macOS libc headers zig carries.
compiler=(clang++-14 "--target=$triple" -nostdinc -nostdinc++
  -isystem "$libcxx" -isystem "$resource/include"
  -isystem "$zig_libc/include/aarch64-macos.11-none"
  -isystem "$zig_libc/include/any-macos.11-any"
  -isystem "$zig_libc/include/any-macos-any")

# One line per source: the directory, the source, then the flags (the
# build's compile command without its compiler, -o and -c).
python3 - "$build/compile_commands.json" >"$out/commands" <<'PY'
import json, shlex, sys
for entry in json.load(open(sys.argv[1])):
    words = shlex.split(entry["command"])[1:]
    flags, skip = [], False
    for word in words:
        if skip:
            skip = False
        elif word in ("-o", "-c"):
            skip = True
        else:
            flags.append(word)
    print("\t".join([entry["directory"], entry["file"]] + flags))
PY

objects=()
while IFS=$'\t' read -r -a line; do
  dir=${line[0]} source=${line[1]}
  # Core and JNI files share stems: the object is named by the whole path.
  relative=${source#"$PWD"/}
  object=$PWD/$out/${relative//\//_}.o
  (cd "$dir" && "${compiler[@]}" "${line[@]:2}" -c "$source" -o "$object")
  objects+=("$object")
done <"$out/commands"
[ "${#objects[@]}" -gt 0 ] || { echo "check-libcxx14: no sources in $build/compile_commands.json" >&2; exit 1; }

# C++ symbols that no object defines can only come from the C++ runtime
# library (libSystem is C).
names() { llvm-nm-14 "$@" "${objects[@]}" | awk 'NF && !/:$/ {print $NF}' | sort -u; }
undefined=$(comm -23 <(names -u) <(names --defined-only) | grep '^__Z' || true)
if [ -n "$undefined" ]; then
  echo "FAIL check-libcxx14: with LLVM 14's libc++ the sources need from the C++ runtime library:"
  llvm-cxxfilt-14 -_ <<<"$undefined" | sed 's/^/  /'
  exit 1
fi
clang++-14 "--target=$triple" -fuse-ld=lld -nostdlib -shared \
  -Wl,-exported_symbols_list,cmake/exports.list -o "$out/dgramlink_$target.so" \
  "${objects[@]}" "$zig_libc/darwin/libSystem.11.tbd"
echo "ok   check-libcxx14: ${#objects[@]} sources compiled against LLVM 14's libc++ need nothing from a C++ runtime library, and link with libSystem alone"
