#!/usr/bin/env bash
# Prepares what a Linux cross build and its tests need, for one Debian
# architecture (ppc64el, arm64):
#  - Debian's cross compiler for it and user-mode qemu (installed if missing);
#  - a private root of that architecture holding Debian's
#    openjdk-17-jre-headless (the JVM the JVM tests run in, under qemu) and
#    libgtest-dev (GoogleTest built for it, linked into the cross-built tests).
# The root is made with a private apt configuration, so the host's dpkg never
# learns of the other architecture. It is cached: a run whose package
# versions match an existing root reuses it and downloads nothing.
#
#   setup-linux-cross.sh <debian architecture>
#                               prints the root's path on its last line
#   DGRAMLINK_CACHE=<dir>       where roots are kept (default /var/cache/dgramlink
#                               as root, else ~/.cache/dgramlink), one folder
#                               per architecture
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
me=$(basename "$0" .sh)

arch=${1:-}
case $arch in
  ppc64el) triplet=powerpc64le-linux-gnu ;;
  arm64) triplet=aarch64-linux-gnu ;;
  *) echo "usage: $me ppc64el|arm64" >&2; exit 2 ;;
esac

bash "$here/install-deps.sh" "g++-$triplet" qemu-user >&2

cache=$(bash "$here/cache-dir.sh")
base=$cache/$arch
apt_dir=$base/apt
packages=(openjdk-17-jre-headless libgtest-dev)
mkdir -p "$apt_dir"/state/lists/partial "$apt_dir"/cache/archives/partial
touch "$apt_dir"/state/status

# apt for another architecture, with its own state, lists and download cache;
# sources, keys and the rest of the configuration are the host's.
export APT_CONFIG=$apt_dir/apt.conf
cat >"$APT_CONFIG" <<EOF
APT::Architecture "$arch";
APT::Architectures { "$arch"; };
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
    echo "$me: no package index; using the $arch root made last" >&2
    echo "$base/root"
    exit 0
  fi
  echo "$me: apt could not resolve ${packages[*]} for $arch" >&2
  exit 1
fi
key=$(printf '%s\n' "$uris" | sha256sum | cut -c1-16)
root=$base/root-$key

if [ ! -f "$root/.complete" ]; then
  echo "$me: making $root from $(printf '%s\n' "$uris" | wc -l) packages" >&2
  apt-get install -qq --download-only "${packages[@]}" >&2
  rm -rf "$root.partial"
  mkdir -p "$root.partial"
  while read -r deb; do
    dpkg-deb -x "$apt_dir/cache/archives/$deb" "$root.partial"
  done <<<"$uris"

  # Absolute symlinks point at the host's tree (the loader, the JDK's jvm.cfg
  # and security files, ...); make them relative to the root, so they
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

java_home=$root/usr/lib/jvm/java-17-openjdk-$arch
[ -f "$java_home/lib/server/libjvm.so" ] || { echo "$me: no libjvm.so in $java_home" >&2; exit 1; }
echo "$base/root"
