#!/usr/bin/env bash
# Builds every shipping target of cmake/targets.txt from nothing, each in its
# own build directory (build/release/<target>, the workflow release-<target>),
# and lays the libraries out in dist/ as they lie in the agent's source tree:
#   dist/src/main/resources/jni/dgramlink_<target>.so   (cmake --install, stripped)
#   dist/debug/dgramlink_<target>.so.debug              (cmake --install: each Linux
#                                                        library's debug information)
#   dist/dgramlink-probe.jar                            (java/probe/pack-jar.sh)
#   dist/dgramlink.lua                                  (tools/wireshark's dissector)
#   dist/manifest.json                                  (scripts/manifest.py)
#   dist/SHA256SUMS
# then checks every library (scripts/check-artefacts.sh).
#   DGRAMLINK_DIST=<dir>   another place for dist/ (default dist)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/targets.sh
. scripts/targets.sh

dist=${DGRAMLINK_DIST:-dist}
bash scripts/install-deps.sh python3
rm -rf build/release "$dist"
mkdir -p "$dist"

built=() debug=() toolchains=()
for name in $(target_names); do
  target_buildable "$name" || continue
  echo "==> $name: workflow release-$name in build/release/$name"
  prepared=$(target_setup "$name" | tail -n 1)
  target_release_build "$name" "build/release/$name" "$prepared"
  cmake --install "build/release/$name" --prefix "$dist" --component library >/dev/null
  file=$(target_release_file "$name" "$dist")
  [ -f "$file" ] || { echo "FAIL $name: cmake --install gave no $file" >&2; exit 1; }
  built+=("$file")
  # A Linux library's debug information, which the install step strips off.
  debug_file=$dist/debug/$(basename "$file").debug
  [ ! -f "$debug_file" ] || debug+=("$debug_file")
  # The manifest records the pinned zig that compiled the macOS library.
  if [ "$(target_fact "$name" toolchain)" = cmake/toolchains/macos-arm64-zig.cmake ]; then
    toolchains+=(--zig "$name=$prepared")
  fi
done

bash scripts/check-artefacts.sh "${built[@]}"
bash java/probe/check-helper.sh build/release/*/lib/libdgramlink_probe_helper.*
bash java/probe/pack-jar.sh "$dist" build/release "$dist/dgramlink-probe.jar"
# The Wireshark dissector beside the jar (which carries the same bytes), for whoever decodes captures elsewhere.
cp tools/wireshark/dgramlink.lua "$dist/dgramlink.lua"
python3 scripts/manifest.py "${toolchains[@]}" "$dist" "${built[@]}" "${debug[@]}" "$dist/dgramlink-probe.jar" "$dist/dgramlink.lua" >"$dist/manifest.json"
echo "==> $dist/manifest.json: ${#built[@]} libraries, ${#debug[@]} debug files, dgramlink-probe.jar and dgramlink.lua"
(cd "$dist" && sha256sum "${built[@]#"$dist"/}" "${debug[@]#"$dist"/}" dgramlink-probe.jar dgramlink.lua >SHA256SUMS && find . -type f | sort)
