# shellcheck shell=bash
# Sourced by the scripts that build, prepare or run a shipping target: reads
# the targets' table, cmake/targets.txt, and what a target's steps do not
# run, cmake/not-run.txt; run shows and runs one step. Every function takes
# what it needs as arguments and prints what it finds; none sets a variable
# for its caller (require_linux_cross_target, a script's usage check, exits
# it instead).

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

# target_not_run <name> <step> [build dir]...: one line for each proof that
# runs on x86_64 Linux and not in that step of the target (cmake/not-run.txt:
# cross-linux, cross-ubsan, fault-release, macos-host, test), naming it and
# why, then each test that the build directories left out where this machine
# cannot run it (their not-run.txt, written when they were configured). The
# steps print them last, so that a run's log says, target by target, what it
# did not show.
target_not_run() {
  local name=$1 step=$2 line proof why dir
  shift 2
  while IFS='|' read -r line proof why; do
    if [ "$line" = "$name $step" ]; then echo "==> not run on $name: $proof: $why"; fi
  done < <(grep -v '^#' "$(dirname "${BASH_SOURCE[0]}")/../cmake/not-run.txt")
  for dir in "$@"; do
    [ ! -f "$dir/not-run.txt" ] || sed "s|^|==> not run on $name ($dir): |" "$dir/not-run.txt"
  done
}

# run <command>...: shows the command, then runs it: the one way the
# scripts show their steps.
run() {
  echo "==> $*"
  "$@"
}
