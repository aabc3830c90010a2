#!/usr/bin/env bash
# Installs what building and testing need and a fresh machine may lack.
# Safe to run again: it installs only what is missing.
set -euo pipefail

want=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev openjdk-17-jdk-headless)
# check-artefacts.sh reads libraries with LLVM 14's tools and binutils'
# readelf; the private-network tests need ip (without it, they are not registered).
want+=(llvm-14 binutils iproute2)
# The probe's tests read listen --json through Python's own json module.
want+=(python3)
# The JVM test of a non-UTF-8 locale compiles a French Latin-1 locale with
# localedef from the locale sources and character maps of locales, whose
# libc-l10n holds glibc's French texts.
want+=(locales libc-l10n)
# dgramlink-probe writes its JSON lines with Gson and bundles it in its jar.
want+=(libgoogle-gson-java libpicocli-java)
# The probe's tests run on JUnit 5 (its console launcher).
want+=(junit5)
# The capture tests run the Wireshark dissector in Debian's tshark (as the
# user nobody through util-linux's setpriv when run as root).
want+=(tshark)
# The remote-capture test (tests/probe/sshdump.sh) runs an sshd of its own.
want+=(openssh-server)
# The checks of the tree (scripts/check-shell.sh, check-format.sh), which
# install nothing themselves.
want+=(shellcheck clang-format)
# scripts/check-hardening.sh prints Debian's checksec table beside its own verdict.
want+=(checksec)
want+=("$@")
missing=()
for package in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  # No service starts during the install (openssh-server's would start the system's sshd): a
  # policy-rc.d that refuses them, for the install alone, where the machine has none of its own.
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null && "${sudo_cmd[@]}" chmod 755 "$policy"
    trap '"${sudo_cmd[@]}" rm -f "$policy"' EXIT
  fi
  apt_install() { DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; }
  # The scripts of one run call this several times: the package index is
  # fetched when it cannot serve (none yet, or it names a file the archive no
  # longer holds), not by every call.
  if ! apt_install 2>/dev/null; then
    "${sudo_cmd[@]}" apt-get update -qq
    apt_install
  fi
fi
