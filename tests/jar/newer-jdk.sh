#!/usr/bin/env bash
# The release's two jars where JDK 24 and later restrict JNI: in a JDK 25 or
# newer, where this machine has one (scripts/find-jdk.sh looks under
# /usr/lib/jvm; Debian 12 packages none), the jar the agent packs
# (tests/jar/run.sh --jdk: with --enable-native-access=ALL-UNNAMED no
# warning, without it the JDK's own) and dgramlink-probe.jar run with
# `java -jar`, every command with no WARNING line (tests/probe/no-warning.sh,
# -Xcheck:jni on); the probe's jar in the host's JDK 17 as well. Each check
# adds a line to <results>/newer-jdk.txt for the run's closing line; with no
# such JDK, a not-run line says so (target_not_run in scripts/targets.sh).
# The JVM tests run in the same JDK in the default preset's ctest
# (the *_jdk25 tests, registered where cmake/Jdk.cmake finds it).
#   tests/jar/newer-jdk.sh [dist dir [results dir]]   default dist, build/test-results
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/targets.sh
. scripts/targets.sh
dist=${1:-dist}
results=${2:-build/test-results}
jar=$dist/dgramlink-probe.jar
[ -f "$jar" ] || { echo "FAIL newer-jdk: no $jar: run scripts/release.sh first" >&2; exit 1; }
mkdir -p "$results"
verdicts=$results/newer-jdk.txt
: >"$verdicts"

failed=0
# check <name> <command...>: one verdict line for the command.
check() {
  local name=$1
  shift
  echo "==> $name"
  if "$@"; then
    echo "passed $name" >>"$verdicts"
  else
    echo "failed $name" >>"$verdicts"
    failed=1
  fi
}

# The probe's jar takes its own copy of the library: none named from outside.
probe_jar=(env -u DGRAMLINK_LIBRARY -u DGRAMLINK_PROBE_HELPER bash tests/probe/no-warning.sh)

check "probe jar, every command with no WARNING in the host's JDK" "${probe_jar[@]}" java -Xcheck:jni -jar "$jar"
if jdk=$(bash scripts/find-jdk.sh 25); then
  check "agent's jar in $jdk" bash tests/jar/run.sh --jdk "$jdk" "$dist"
  check "probe jar, every command with no WARNING in $jdk" "${probe_jar[@]}" "$jdk/bin/java" -Xcheck:jni -jar "$jar"
else
  for name in $(target_names); do
    [ "$(target_fact "$name" jvm)" != host ] || target_not_run "$name" newer-jdk
  done
fi
exit $failed
