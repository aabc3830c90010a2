#!/usr/bin/env bash
# Prepares what a Linux cross target's build and tests need (its triplet,
# Debian architecture and JVM come from cmake/targets.txt):
#  - Debian's cross compiler for it, its UBSan runtime and user-mode qemu
#    (installed if missing);
#  - a private root of that architecture holding Debian's
#    openjdk-17-jre-headless (the JVM the JVM tests run in, under qemu) and
#    libgtest-dev (GoogleTest built for it, linked into the cross-built tests).
# The root is made with a private apt configuration, so the host's dpkg never
# learns of the other architecture. It is cached: a run whose package
# versions match an existing root reuses it and downloads nothing.
#
#   setup-linux-cross.sh <target>   e.g. linux_ppc64le; prints the root's
#                                   path on its last line
#   DGRAMLINK_CACHE=<dir>       where roots are kept (default /var/cache/dgramlink
#                               as root, else ~/.cache/dgramlink), one folder
#                               per architecture
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
me=$(basename "$0" .sh)
# shellcheck source=scripts/targets.sh
. "$here/targets.sh"

[ $# -eq 1 ] || { echo "usage: $me <target>, one of: $(target_names | tr '\n' ' ')" >&2; exit 2; }
target=$1
triplet=$(target_fact "$target" triplet)
arch=$(target_fact "$target" deb_arch)
jvm=$(target_fact "$target" jvm)
emulator=$(target_fact "$target" emulator)
if [ "$arch" = - ] || [ "$emulator" = - ]; then
  echo "$me: $target is not a Linux cross target (it has no Debian architecture or emulator)" >&2
  exit 2
fi

# qemu-user holds every qemu-<processor>; libubsan1-<arch>-cross is the
# runtime of the UBSan build (cross-ubsan.sh).
bash "$here/install-deps.sh" "g++-$triplet" qemu-user "libubsan1-$arch-cross" >&2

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

java_home=$root/$jvm
[ -f "$java_home/lib/server/libjvm.so" ] || { echo "$me: no libjvm.so in $java_home" >&2; exit 1; }
echo "$base/root"
