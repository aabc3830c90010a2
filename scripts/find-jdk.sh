#!/usr/bin/env bash
# Prints the home of a JDK under /usr/lib/jvm whose java reports release
# MAJOR or newer (the oldest such release, then the first by name), as the
# tests that run in a second JDK beside Debian's 17 find it: Debian 12
# packages no JDK 25, and a machine that has one keeps it there. Exits 1,
# printing nothing, when there is none. Called at configure time
# (cmake/Jdk.cmake) and by tests/jar/newer-jdk.sh.
#   scripts/find-jdk.sh MAJOR
#   DGRAMLINK_JVM_DIR  where to look instead of /usr/lib/jvm
set -euo pipefail
[[ ${1:-} =~ ^[0-9]+$ ]] || { echo "usage: scripts/find-jdk.sh MAJOR" >&2; exit 2; }
minimum=$1
dir=${DGRAMLINK_JVM_DIR:-/usr/lib/jvm}

# major <java>: the release's first number, from the quoted version of
# `java -version` ("25.0.3", "17.0.15"; "1.8.0_392" is 8).
major() {
  local version
  version=$("$1" -version 2>&1 | sed -n 's/^.* version "\([^"]*\)".*/\1/p' | head -n 1) || return 1
  version=${version#1.}
  version=${version%%[!0-9]*}
  [ -n "$version" ] && echo "$version"
}

best='' best_major=''
seen=' '
for home in "$dir"/*/; do
  home=${home%/}
  if [ ! -x "$home/bin/java" ] || [ ! -f "$home/lib/server/libjvm.so" ]; then continue; fi
  # Debian's own links (java-1.17.0-openjdk-amd64, openjdk-17) name one JDK twice.
  real=$(readlink -f "$home")
  [[ $seen != *" $real "* ]] || continue
  seen+="$real "
  release=$(major "$home/bin/java") || continue
  if [ "$release" -ge "$minimum" ] && { [ -z "$best" ] || [ "$release" -lt "$best_major" ]; }; then
    best=$home best_major=$release
  fi
done
[ -n "$best" ] || exit 1
echo "$best"
