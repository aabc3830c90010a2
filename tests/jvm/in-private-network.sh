#!/usr/bin/env bash
# Runs a command in a private network and mount namespace: only the loopback
# interface (up), and /etc/hosts replaced by the given file, so that host
# names resolve from that file and no query can leave the machine.
# Needs root: the build registers its tests only where the namespace can be
# made (cmake/TestEnvironment.cmake), so failing to make it is a failure.
#   in-private-network.sh <hosts file> <command> [args...]
set -euo pipefail
hosts=$1
shift
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null || ! command -v ip >/dev/null ||
   ! unshare --mount --net true 2>/dev/null; then
  echo "in-private-network.sh: cannot make a private network namespace: needs root, unshare and ip" >&2
  exit 1
fi
# shellcheck disable=SC2016  # $0 and $@ belong to the inner shell
exec unshare --mount --propagation private --net -- \
  bash -c 'ip link set lo up && mount --bind "$0" /etc/hosts && exec "$@"' "$hosts" "$@"
