# Sourced by scripts/release.sh, scripts/check-reproducible.sh and
# tests/jar/run.sh: every shipping target, one row each.
#
#   name      the library's name in the agent's tree: dgramlink_<name>.so
#   preset    the CMake configure preset that builds it
#   setup     script that prepares its toolchain and prints a path on its
#             last line ('-': nothing to prepare)
#   variable  the environment variable that path goes into
#   needs     a file the row needs in this tree; without it the row is
#             skipped with a message ('-': always built)
#   jvm       where the jar test runs it: host, qemu (the setup's root
#             holds the target's JVM), or none (not run here)
release_targets=(
  # name          preset       setup                              variable                needs                                     jvm
  "linux_x86_64   default      -                                  -                       -                                         host"
  "linux_ppc64le  ppc64le      scripts/setup-ppc64le.sh           DGRAMLINK_PPC64LE_ROOT  cmake/toolchains/ppc64le-linux-gnu.cmake  qemu"
  "linux_aarch64  aarch64      scripts/setup-aarch64.sh           DGRAMLINK_AARCH64_ROOT  cmake/toolchains/aarch64-linux-gnu.cmake  qemu"
  "macos_aarch64  macos-arm64  scripts/setup-macos-toolchain.sh   DGRAMLINK_ZIG           cmake/toolchains/macos-arm64-zig.cmake    none"
)
release_dir=src/main/resources/jni

# release_row <row>: sets name, preset, setup, variable, needs, jvm.
release_row() {
  read -r name preset setup variable needs jvm <<<"$1"
}

# release_available: true when this tree can build the current row; says why
# not otherwise.
release_available() {
  if [ "$needs" != - ] && [ ! -f "$needs" ]; then
    echo "==> skipping $name: this tree has no $needs (the target is not built here yet)" >&2
    return 1
  fi
}

# release_prepare: runs the current row's setup and exports what it printed.
release_prepare() {
  [ "$setup" != - ] || return 0
  local value
  value=$(bash "$setup" | tail -n 1)
  export "$variable=$value"
}

# release_configure_and_build <build dir>: the library (and the agent's
# classes) of the current row, from nothing, tests left out. The toolchain
# files read what release_prepare exported. The log lies beside the build
# directory and is shown when a step fails.
release_configure_and_build() {
  local dir=$1 log=$1.log
  rm -rf "$dir"
  mkdir -p "$(dirname "$dir")"
  if ! { cmake --preset "$preset" -B "$dir" -DDGRAMLINK_TESTS=OFF &&
    cmake --build "$dir" --target dgramlink dgramlink_java -j "$(nproc)"; } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "FAIL building $name in $dir (log: $log)" >&2
    return 1
  fi
}
