#!/usr/bin/env bash
# The release as the agent loads it: packs dist/src/main/resources/ with the
# agent's classes and the example client (java/example) into one jar, and
# runs the client from that jar alone in every target's JVM that runs here:
# the host's, and each Linux cross target's own JVM under qemu. Then checks
# that a jar lacking this platform's library fails with a message naming the
# missing resource.
#   tests/jar/run.sh [dist dir]    default dist (scripts/release.sh makes it)
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/release-targets.sh
dist=${1:-dist}
classes=build/release/linux_x86_64/java/main
[ -d "$dist/src/main/resources/jni" ] && [ -d "$classes" ] ||
  { echo "FAIL jar test: no $dist/src/main/resources/jni or $classes: run scripts/release.sh first" >&2; exit 1; }
work=$(mktemp -d /tmp/dgramlink-jar.XXXXXX)
trap 'rm -rf "$work"' EXIT

javac --release 17 -Xlint:all -Werror -encoding UTF-8 -cp "$classes" -d "$work/example" \
  $(find java/example -name '*.java' | sort)
# jar <jar> <resources dir>: the agent's classes, the client and the resources.
pack() { jar --create --file "$1" -C "$classes" . -C "$work/example" . -C "$2" .; }
pack "$work/agent.jar" "$dist/src/main/resources"
client=io.velmora.tolvik.agent.ulp.example.JarClient

status=0 host_name=
run_client() {
  local what=$1
  shift
  echo "==> $what: java -cp agent.jar $client"
  if "$@" -cp "$work/agent.jar" "$client"; then
    echo "ok   jar test in $what"
  else
    echo "FAIL jar test in $what"
    status=1
  fi
}

for row in "${release_targets[@]}"; do
  release_row "$row"
  if [ ! -f "$dist/$release_dir/dgramlink_$name.so" ]; then
    echo "==> skipping $name: $dist has no dgramlink_$name.so"
    continue
  fi
  case $jvm in
    host)
      host_name=$name
      run_client "$name (the host's JVM)" java
      ;;
    qemu)
      release_prepare
      root=${!variable}
      processor=${name#linux_}
      java_bin=$(echo "$root"/usr/lib/jvm/java-17-openjdk-*/bin/java)
      libs=$(echo "$root"/lib/*-linux-gnu "$root"/usr/lib/*-linux-gnu | tr ' ' :)
      run_client "$name (its own JVM under qemu-$processor)" \
        "qemu-$processor" -L "$root" -E "LD_LIBRARY_PATH=$libs" "$java_bin" -XX:+UseSerialGC -XX:TieredStopAtLevel=1
      ;;
    *) echo "==> $name: not run here (no $name JVM on this machine)" ;;
  esac
done

# Without this platform's library the client stops with the resource's name,
# not an UnsatisfiedLinkError.
[ -n "$host_name" ] || { echo "FAIL jar test: $dist has no library for this machine"; exit 1; }
missing=$release_dir/dgramlink_$host_name.so
cp -r "$dist/src/main/resources" "$work/lacking"
rm "$work/lacking/${missing#src/main/resources/}"
pack "$work/lacking.jar" "$work/lacking"
set +e
java -cp "$work/lacking.jar" "$client" >"$work/out" 2>"$work/err"
code=$?
set -e
if [ "$code" -eq 2 ] && grep -qx ".*the class path lacks the resource ${missing#src/main/resources/}" "$work/err" &&
  ! grep -q UnsatisfiedLinkError "$work/err" "$work/out"; then
  echo "ok   jar test without this platform's library: $(cat "$work/err")"
else
  echo "FAIL jar test without this platform's library: exit status $code, standard error:"
  cat "$work/err"
  status=1
fi
exit $status
