#!/usr/bin/env bash
# The release as the agent loads it: packs dist/src/main/resources/ with the
# agent's classes and the example client (java/example) into one jar, and
# runs the client from that jar alone in every target's JVM that runs here:
# the host's, and each Linux cross target's own JVM under qemu, with no
# WARNING line on standard error. Then checks that a jar lacking this
# platform's library fails with a message naming the missing resource.
# With --jdk, runs the client in that JDK alone (24 or newer, where loading
# a library without native access warns; tests/jar/newer-jdk.sh gives it):
# once with --enable-native-access=ALL-UNNAMED, as the agent must run there,
# and no WARNING line; once without, and exactly the JDK's four lines naming
# the agent's loader, so that a change of the JDK's wording or rule shows;
# and once with --illegal-native-access=deny, where the load is refused and
# the client stops with the loader's message.
#   tests/jar/run.sh [--jdk JAVA_HOME] [dist dir]    default dist (scripts/release.sh makes it)
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/targets.sh
. scripts/targets.sh
jdk=
if [ "${1:-}" = --jdk ]; then
  [ -x "${2:-}/bin/java" ] || { echo "usage: tests/jar/run.sh [--jdk JAVA_HOME] [dist dir]: no ${2:-}/bin/java" >&2; exit 2; }
  jdk=$2
  shift 2
fi
dist=${1:-dist}
classes=build/release/linux_x86_64/java/main
if [ ! -d "$dist/src/main/resources/jni" ] || [ ! -d "$classes" ]; then
  echo "FAIL jar test: no $dist/src/main/resources/jni or $classes: run scripts/release.sh first" >&2
  exit 1
fi
work=$(mktemp -d /tmp/dgramlink-jar.XXXXXX)
trap 'rm -rf "$work"' EXIT

mapfile -t sources < <(find java/example -name '*.java' | sort)
javac --release 17 -Xlint:all -Werror -encoding UTF-8 -cp "$classes" -d "$work/example" "${sources[@]}"
# jar <jar> <resources dir>: the agent's classes, the client and the resources.
pack() { jar --create --file "$1" -C "$classes" . -C "$work/example" . -C "$2" .; }
pack "$work/agent.jar" "$dist/src/main/resources"
client=io.velmora.tolvik.agent.ulp.example.JarClient

status=0 host_name=
# run_client <what> <java command...>: the client runs to exit 0, and its
# standard error (shown) holds no WARNING line.
run_client() {
  local what=$1 code=0
  shift
  echo "==> $what: java -cp agent.jar $client"
  "$@" -cp "$work/agent.jar" "$client" 2>"$work/err" || code=$?
  cat "$work/err" >&2
  if [ "$code" -ne 0 ]; then
    echo "FAIL jar test in $what: exit status $code"
    status=1
  elif grep -q '^WARNING' "$work/err"; then
    echo "FAIL jar test in $what: the JVM warned on standard error"
    status=1
  else
    echo "ok   jar test in $what"
  fi
}

if [ -n "$jdk" ]; then
  release=$("$jdk/bin/java" -version 2>&1 | sed -n 's/^.* version "\([^"]*\)".*/\1/p' | head -n 1)
  run_client "JDK $release ($jdk), with --enable-native-access=ALL-UNNAMED" \
    "$jdk/bin/java" --enable-native-access=ALL-UNNAMED -Xcheck:jni
  echo "==> JDK $release, without --enable-native-access: java -cp agent.jar $client"
  code=0
  "$jdk/bin/java" -Xcheck:jni -cp "$work/agent.jar" "$client" >/dev/null 2>"$work/err" || code=$?
  cat >"$work/expected" <<EOF
WARNING: A restricted method in java.lang.System has been called
WARNING: java.lang.System::load has been called by io.velmora.tolvik.agent.ulp.example.NativeLibraryLoader in an unnamed module (file:$work/agent.jar)
WARNING: Use --enable-native-access=ALL-UNNAMED to avoid a warning for callers in this module
WARNING: Restricted methods will be blocked in a future release unless native access is enabled

EOF
  if [ "$code" -eq 0 ] && cmp -s "$work/expected" "$work/err"; then
    echo "ok   jar test in JDK $release without --enable-native-access: the JDK's four WARNING lines, as expected"
  else
    echo "FAIL jar test in JDK $release without --enable-native-access: exit status $code; standard error, against the JDK's expected warning:"
    diff "$work/expected" "$work/err" || true
    status=1
  fi
  # Where the JDK refuses the load (as a later release will by default), the
  # client stops with the loader's own message, not a stack trace.
  code=0
  "$jdk/bin/java" --illegal-native-access=deny -cp "$work/agent.jar" "$client" >"$work/out" 2>"$work/err" || code=$?
  if [ "$code" -eq 2 ] && grep -q 'may not be loaded: this code has no native access' "$work/err" &&
    ! grep -q IllegalCallerException "$work/out"; then
    echo "ok   jar test in JDK $release with --illegal-native-access=deny: $(cat "$work/err")"
  else
    echo "FAIL jar test in JDK $release with --illegal-native-access=deny: exit status $code, standard error:"
    cat "$work/err"
    status=1
  fi
  exit $status
fi

for name in $(target_names); do
  if [ ! -f "$(target_release_file "$name" "$dist")" ]; then
    echo "==> skipping $name: $dist has no dgramlink_$name.so"
    continue
  fi
  jvm=$(target_fact "$name" jvm)
  emulator=$(target_fact "$name" emulator)
  if [ "$jvm" = host ]; then
    host_name=$name
    run_client "$name (the host's JVM)" java
  elif [ "$jvm" != - ] && [ "$emulator" != - ]; then
    # The JVM inside the target's private root, under its emulator.
    root=$(target_setup "$name" | tail -n 1)
    triplet=$(target_fact "$name" triplet)
    run_client "$name (its own JVM under $emulator)" \
      "$emulator" -L "$root" -E "LD_LIBRARY_PATH=$root/lib/$triplet:$root/usr/lib/$triplet" \
      "$root/$jvm/bin/java" -XX:+UseSerialGC -XX:TieredStopAtLevel=1
  else
    echo "==> $name: not run here (no $name JVM on this machine)"
  fi
done

# Without this platform's library the client stops with the resource's name,
# not an UnsatisfiedLinkError.
[ -n "$host_name" ] || { echo "FAIL jar test: $dist has no library for this machine"; exit 1; }
missing=$(target_release_file "$host_name" .)
missing=${missing#./src/main/resources/}
cp -r "$dist/src/main/resources" "$work/lacking"
rm "$work/lacking/$missing"
pack "$work/lacking.jar" "$work/lacking"
set +e
java -cp "$work/lacking.jar" "$client" >"$work/out" 2>"$work/err"
code=$?
set -e
if [ "$code" -eq 2 ] && grep -qx ".*the class path lacks the resource $missing" "$work/err" &&
  ! grep -q UnsatisfiedLinkError "$work/err" "$work/out"; then
  echo "ok   jar test without this platform's library: $(cat "$work/err")"
else
  echo "FAIL jar test without this platform's library: exit status $code, standard error:"
  cat "$work/err"
  status=1
fi
exit $status
