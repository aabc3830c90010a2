# shellcheck shell=bash
# Sourced by the scripts that build, prepare or run a shipping target: reads
# the targets' table, cmake/targets.txt. Every function takes what it needs
# as arguments and prints what it finds; none sets a variable for its caller
# (require_linux_cross_target, a script's usage check, exits it instead).

# target_names: every target's name, one a line, in the table's order.
target_names() {
  target_table | awk 'NR > 1 {print $1}'
}

# target_fact <name> <column>: one fact of a target. Fails, naming the
# targets there are, when the table has no such row or column.
target_fact() {
  local fact
  fact=$(target_table | awk -v name="$1" -v column="$2" '
    NR == 1 {for (i = 1; i <= NF; i++) if ($i == column) at = i; next}
    $1 == name && at {print $at; found = 1}
    END {exit !found}') || {
    echo "no fact '$2' for a target '$1' in cmake/targets.txt; the targets: $(target_names | tr '\n' ' ')" >&2
    return 1
  }
  echo "$fact"
}

# target_table: the table's rows, the column names first, without comments.
target_table() {
  grep -v '^[[:space:]]*\(#\|$\)' "$(dirname "${BASH_SOURCE[0]}")/../cmake/targets.txt"
}

# linux_cross_targets: the Linux cross targets (built with
# cmake/toolchains/linux-cross.cmake), each followed by a space.
linux_cross_targets() {
  local name
  for name in $(target_names); do
    [ "$(target_fact "$name" toolchain)" != cmake/toolchains/linux-cross.cmake ] || printf '%s ' "$name"
  done
}

# require_linux_cross_target <script> <argument>...: the usage check of a
# script that takes one Linux cross target: exits the script with status 2
# and its usage unless the arguments are exactly one such target's name.
require_linux_cross_target() {
  local script=$1
  shift
  if [ $# -ne 1 ] || [[ " $(linux_cross_targets)" != *" $1 "* ]]; then
    echo "usage: $script <target>, one of the Linux cross targets of cmake/targets.txt: $(linux_cross_targets)" >&2
    exit 2
  fi
}

# target_release_file <name> <dist dir>: where the target's library lies in a
# release, as in the agent's source tree (cmake/Release.cmake installs it
# there).
target_release_file() {
  echo "$2/src/main/resources/jni/dgramlink_$1.so"
}

# target_setup <name>: prepares what building and running the target need
# (the table's setup script, given the target's name) and prints, on its last
# line, the path that setup gives: the private root of a Linux cross target,
# the zig executable for macOS; nothing for a target with no setup.
target_setup() {
  local setup
  setup=$(target_fact "$1" setup) || return 1
  [ "$setup" = - ] || bash "$(dirname "${BASH_SOURCE[0]}")/../$setup" "$1"
}

# target_environment <name> <path>: the environment assignment through which
# the target's toolchain takes what target_setup printed (the table's
# setup_env; nothing for a target with none).
target_environment() {
  local variable
  variable=$(target_fact "$1" setup_env) || return 1
  [ "$variable" = - ] || echo "$variable=$2"
}

# target_buildable <name>: true when this tree holds the target's toolchain
# file; says why not otherwise.
target_buildable() {
  local toolchain
  toolchain=$(target_fact "$1" toolchain)
  if [ "$toolchain" != - ] && [ ! -f "$(dirname "${BASH_SOURCE[0]}")/../$toolchain" ]; then
    echo "==> skipping $1: this tree has no $toolchain (the target is not built here yet)" >&2
    return 1
  fi
}

# target_release_build <name> <build dir> <path from target_setup>: the
# target's library and the agent's classes from nothing, tests left out
# (the workflow release-<name>). The log lies beside the build directory and
# is shown when a step fails.
target_release_build() {
  local name=$1 dir environment log=$2.log
  environment=$(target_environment "$1" "$3")
  rm -rf "$2"
  mkdir -p "$2"
  dir=$(cd "$2" && pwd)
  if ! env ${environment:+"$environment"} DGRAMLINK_RELEASE_BUILD="$dir" \
    cmake --workflow --preset "release-$name" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "FAIL building $name in $dir (log: $log)" >&2
    return 1
  fi
}

# target_not_run <name> <step>: one line for each proof that runs on x86_64
# Linux and not in that step of the target (cross-linux, fault-release,
# macos-host), naming it and why. The steps print them last, so that a
# run's log says, target by target, what it did not show.
target_not_run() {
  local emulated="timings under an emulator measure the emulator"
  local oom="the address-space limit it sets would bind the emulator, not the JVM"
  local fuzz="libFuzzer builds them with the host's clang; the decoders are the same source, fuzzed on x86_64"
  local line proof why
  while IFS='|' read -r line proof why; do
    if [ "$line" = "$1 $2" ]; then echo "==> not run on $1: $proof: $why"; fi
  done <<TABLE
linux_ppc64le cross-linux|the unit tests under ASan (preset sanitize; UBSan runs in scripts/cross-ubsan.sh)|the preset builds for this machine only; ppc64le's ASan re-executes itself at start, which fails under qemu-user without binfmt_misc
linux_ppc64le cross-linux|the fuzz targets (preset fuzz)|$fuzz
linux_ppc64le cross-linux|the out-of-memory test (jvm_out_of_memory)|$oom
linux_ppc64le cross-linux|the probe's multi-process tests and the capture and dissector tests|they run in the host's JVM and tshark; the target's JVM runs the probe's demo and its jar
linux_ppc64le cross-linux|the benchmark|$emulated
linux_ppc64le cross-linux|the fault shim's self-check of tail calls (FaultShim.TheTargetsTailCallsAreJumps)|GCC for ELFv2 makes no sibling call into another module: the caller restores its TOC pointer after the call
linux_ppc64le cross-linux|the fault shim's self-check of a GLOB_DAT slot (FaultShim.TheTargetsNoPltCallGoesThroughAGlobDatSlot)|GCC for ELFv2 emits no GLOB_DAT with -fno-plt: its inline PLT sequences load the address from a JMP_SLOT
linux_ppc64le fault-release|the fault table under ASan (UBSan runs it in scripts/cross-ubsan.sh)|ppc64le's ASan re-executes itself at start, which fails under qemu-user without binfmt_misc
linux_aarch64 cross-linux|the unit tests under ASan (preset sanitize; UBSan runs in scripts/cross-ubsan.sh)|the preset builds for this machine only
linux_aarch64 cross-linux|the fuzz targets (preset fuzz)|$fuzz
linux_aarch64 cross-linux|the out-of-memory test (jvm_out_of_memory)|$oom
linux_aarch64 cross-linux|the probe's multi-process tests and the capture and dissector tests|they run in the host's JVM and tshark; the target's JVM runs the probe's demo and its jar
linux_aarch64 cross-linux|the benchmark|$emulated
linux_aarch64 fault-release|the fault table under ASan (UBSan runs it in scripts/cross-ubsan.sh)|the ASan library and its rerun are built in the x86_64 build only
macos_aarch64 macos-host|the unit tests|they link the core built for Linux; the host runs the dylib's own code through the JVM tests
macos_aarch64 macos-host|the fault shim's self-check|the shim patches the relocations of ELF objects; the host binds the dylib's imports itself and fails its calls in its translations
macos_aarch64 macos-host|the unit tests and the fault table under ASan or UBSan|the shipped bytes carry no sanitizer, and the sanitized builds are made for Linux only
macos_aarch64 macos-host|the fuzz targets (preset fuzz)|$fuzz
macos_aarch64 macos-host|the out-of-memory test (jvm_out_of_memory)|$oom
macos_aarch64 macos-host|the benchmark|$emulated
linux_x86_64 newer-jdk|the JVM tests, the agent's jar and the probe's jar in a JDK 25 or newer, where JNI is restricted|this machine has no JDK 25 or newer under /usr/lib/jvm (Debian 12 packages none)
TABLE
}
