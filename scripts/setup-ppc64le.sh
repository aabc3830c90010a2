#!/usr/bin/env bash
# Prepares what the ppc64le cross build and its tests need:
#  - Debian's cross compiler and user-mode qemu (installed if missing);
#  - a private ppc64el root holding Debian's openjdk-17-jre-headless (the JVM the
#    JVM tests run in, under qemu) and libgtest-dev (GoogleTest built for
#    ppc64el, linked into the cross-built tests).
# The root is made with a private apt configuration, so the host's dpkg never
# learns of the ppc64el architecture. It is cached: a run whose package
# versions match an existing root reuses it and downloads nothing.
#
#   setup-ppc64le.sh            prints the root's path on its last line
#   DGRAMLINK_CACHE=<dir>       where roots are kept (default /var/cache/dgramlink
#                               as root, else ~/.cache/dgramlink)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

bash "$here/install-deps.sh" g++-powerpc64le-linux-gnu qemu-user >&2

if [ -n "${DGRAMLINK_CACHE:-}" ]; then
  cache=$DGRAMLINK_CACHE
elif [ "$(id -u)" -eq 0 ]; then
  cache=/var/cache/dgramlink
else
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/dgramlink
fi
base=$cache/ppc64el
apt_dir=$base/apt
packages=(openjdk-17-jre-headless libgtest-dev)
mkdir -p "$apt_dir"/state/lists/partial "$apt_dir"/cache/archives/partial
touch "$apt_dir"/state/status

# apt for another architecture, with its own state, lists and download cache;
# sources, keys and the rest of the configuration are the host's.
export APT_CONFIG=$apt_dir/apt.conf
cat >"$APT_CONFIG" <<EOF
APT::Architecture "ppc64el";
APT::Architectures { "ppc64el"; };
APT::Install-Recommends "false";
Dir::State "$apt_dir/state";
Dir::State::status "$apt_dir/state/status";
Dir::Cache "$apt_dir/cache";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
EOF

# The exact set of .deb files to install names the root: the same versions
# find the same root. Without a package index (no network), the root made
# last serves.
# apt leaves out of --print-uris every package already in its download
# cache, so .deb files that a stopped run left there would drop out of the
# list, and out of the root made from it: clear them first.
rm -f "$apt_dir"/cache/archives/*.deb
if ! apt-get update -qq >&2 ||
  ! uris=$(apt-get install --print-uris -qq --download-only "${packages[@]}" | awk '{print $2}' | sort) ||
  [ -z "$uris" ]; then
  if [ -f "$base/root/.complete" ]; then
    echo "setup-ppc64le: no package index; using the root made last" >&2
    echo "$base/root"
    exit 0
  fi
  echo "setup-ppc64le: apt could not resolve ${packages[*]} for ppc64el" >&2
  exit 1
fi
key=$(printf '%s\n' "$uris" | sha256sum | cut -c1-16)
root=$base/root-$key

if [ ! -f "$root/.complete" ]; then
  echo "setup-ppc64le: making $root from $(printf '%s\n' "$uris" | wc -l) packages" >&2
  apt-get install -qq --download-only "${packages[@]}" >&2
  rm -rf "$root.partial"
  mkdir -p "$root.partial"
  while read -r deb; do
    dpkg-deb -x "$apt_dir/cache/archives/$deb" "$root.partial"
  done <<<"$uris"

  # Absolute symlinks point at the host's tree (lib64/ld64.so.2, the JDK's
  # jvm.cfg and security files, ...); make them relative to the root, so they
  # resolve inside it wherever the root lies.
  find "$root.partial" -type l -lname '/*' -print0 |
    while IFS= read -r -d '' link; do
      target=$(readlink "$link")
      dir=$(dirname "$link")
      ln -sfn "$(realpath -m --relative-to="$dir" "$root.partial$target")" "$link"
    done

  touch "$root.partial/.complete"
  rm -rf "$root"
  mv "$root.partial" "$root"
  # Older roots and downloads are no longer needed.
  find "$base" -maxdepth 1 -name 'root-*' ! -name "root-$key" -exec rm -rf {} +
  rm -f "$apt_dir"/cache/archives/*.deb
fi
ln -sfn "root-$key" "$base/root"

java_home=$root/usr/lib/jvm/java-17-openjdk-ppc64el
[ -f "$java_home/lib/server/libjvm.so" ] || { echo "setup-ppc64le: no libjvm.so in $java_home" >&2; exit 1; }
echo "$base/root"
