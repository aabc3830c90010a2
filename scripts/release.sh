#!/usr/bin/env bash
# Builds every shipping target from nothing, each in its own build directory
# (build/release/<target>), and lays the libraries out in dist/ as they lie
# in the agent's source tree:
#   dist/src/main/resources/jni/dgramlink_<target>.so   (cmake --install)
#   dist/dgramlink-probe.jar                            (java/probe/jar.sh)
#   dist/manifest.json                                  (scripts/manifest.py)
# then checks every library (scripts/check-artefacts.sh).
#   DGRAMLINK_DIST=<dir>   another place for dist/ (default dist)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/release-targets.sh

dist=${DGRAMLINK_DIST:-dist}
bash scripts/install-deps.sh python3
rm -rf build/release "$dist"
mkdir -p "$dist"

built=()
for row in "${release_targets[@]}"; do
  release_row "$row"
  release_available || continue
  echo "==> $name: preset $preset in build/release/$name"
  release_prepare
  release_configure_and_build "build/release/$name"
  bash java/probe/jar.sh build "build/release/$name"
  cmake --install "build/release/$name" --prefix "$dist" --component library >/dev/null
  file=$dist/$release_dir/dgramlink_$name.so
  [ -f "$file" ] || { echo "FAIL $name: cmake --install gave no $file" >&2; exit 1; }
  built+=("$file")
done

bash scripts/check-artefacts.sh "${built[@]}"
bash java/probe/jar.sh check-helper build/release/*/lib/libdgramlink_probe_helper.*
bash java/probe/jar.sh pack "$dist" build/release "$dist/dgramlink-probe.jar"
python3 scripts/manifest.py "$dist" "${built[@]}" "$dist/dgramlink-probe.jar" >"$dist/manifest.json"
echo "==> $dist/manifest.json: ${#built[@]} libraries and dgramlink-probe.jar"
(cd "$dist" && sha256sum "$release_dir"/*.so >SHA256SUMS && find . -type f | sort)
