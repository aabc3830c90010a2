#!/usr/bin/env bash
# A release dropped into the agent's own Maven build. Assembles the
# agent-shaped project of this folder in a scratch directory as the agent's
# checkout holds it (its classes and loader in agent/src/main/java), copies
# the release's dist/src over agent/src as the agent team does (which fills
# agent/src/main/resources/jni/), and builds it with Debian's Maven, offline,
# from Debian's packaged repository alone (settings.xml). The reactor packs
# agent-1.0.0.jar first; jar-test's JUnit 5 test, run by Surefire after
# that, loads this platform's library out of that jar and calls every native
# method of SocketService on real sockets. Then checks that every library of
# the release is in the jar and that the forked JVM's -Xcheck:jni warned of
# nothing.
#   tests/agent-build/run.sh [dist dir [results dir]]
# The dist dir defaults to dist (scripts/release.sh makes it). Given a
# results dir, Surefire's report goes there as agent-build.xml, for
# scripts/test-summary.py.
set -euo pipefail
cd "$(dirname "$0")/../.."
here=tests/agent-build
dist=${1:-dist}
results=${2:-}
[ -d "$dist/src/main/resources/jni" ] ||
  { echo "FAIL agent build: no $dist/src/main/resources/jni: run scripts/release.sh first" >&2; exit 1; }
dist=$(cd "$dist" && pwd)

# Debian 12's Maven and the plugins and libraries the build takes from
# /usr/share/maven-repo; pom.xml pins their versions.
bash scripts/install-deps.sh maven libmaven-resources-plugin-java libmaven-compiler-plugin-java \
  libmaven-jar-plugin-java libsurefire-java junit5

work=$(mktemp -d /tmp/dgramlink-agent-build.XXXXXX)
trap 'rm -rf "$work"' EXIT
project=$work/project
mkdir -p "$project"
cp -r "$here/pom.xml" "$here/agent" "$here/jar-test" "$project/"
# The agent's checkout holds its own copy of these classes; here they are
# taken from the tree at build time, so that they are the ones the library
# is built and tested against, and no second copy can drift.
loader=io/velmora/tolvik/agent/ulp/example/NativeLibraryLoader.java
mkdir -p "$project/agent/src/main/java/$(dirname "$loader")"
cp -r java/src/. "$project/agent/src/main/java/"
cp "java/example/$loader" "$project/agent/src/main/java/$loader"
# The agent team's step: the release's src over the checkout's.
cp -r "$dist/src" "$project/agent/"

echo "==> mvn --offline package in $project (the libraries of $dist)"
status=0
mvn --batch-mode --offline --no-transfer-progress -Dstyle.color=never \
  --settings "$here/settings.xml" --global-settings "$here/settings.xml" \
  -Ddgramlink.dist="$dist" --file "$project/pom.xml" package || status=$?

reports=("$project"/jar-test/target/surefire-reports/TEST-*.xml)
if [ -n "$results" ] && [ -f "${reports[0]}" ]; then
  for report in "${reports[@]}"; do
    # One test class gives agent-build.xml; more would keep their names.
    name=agent-build
    [ "${#reports[@]}" -eq 1 ] || name=agent-build-$(basename "$report" .xml)
    cp "$report" "$results/$name.xml"
  done
fi
[ "$status" -eq 0 ] || { echo "FAIL agent build: mvn exited with status $status"; exit 1; }

# What the forked JVM wrote to its standard output beside Surefire: the
# library's lines, and -Xcheck:jni's warnings if there were any.
native=$(cat "$project"/jar-test/target/surefire-reports/*.dumpstream 2>/dev/null |
  sed -n "s/^Corrupted STDOUT by directly writing to native stream in forked JVM [0-9]*\. Stream '\(.*\)'\.\$/\1/p")
echo "==> the forked JVM's own standard output:"
echo "${native:-(none)}"
if grep -q "in native method" <<<"$native"; then
  echo "FAIL agent build: -Xcheck:jni warned"
  exit 1
fi

# Every library of the release is in the agent's jar, under the name the
# agent's loader looks for.
expected=$(cd "$dist/src/main/resources" && find jni -type f | sort)
packed=$(jar --list --file "$project/agent/target/agent-1.0.0.jar" | grep '^jni/.' | sort)
if [ "$expected" != "$packed" ]; then
  printf 'FAIL agent build: the jar holds\n%s\nbut %s has\n%s\n' "$packed" "$dist" "$expected"
  exit 1
fi
echo "ok   agent build: agent-1.0.0.jar holds the $(wc -l <<<"$packed") libraries of $dist; its tests passed"
