#!/usr/bin/env bash
# Runs a command in a private network and mount namespace: only the loopback
# interface (up), and /etc/hosts replaced by the given file, so that host
# names resolve from that file and no query can leave the machine.
# Needs root; exits 77 (skipped) where the namespace cannot be made.
#   in-private-network.sh <hosts file> <command> [args...]
set -euo pipefail
hosts=$1
shift
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null || ! command -v ip >/dev/null ||
   ! unshare --mount --net true 2>/dev/null; then
  echo "skipped: needs root, unshare and ip"
  exit 77
fi
# shellcheck disable=SC2016  # $0 and $@ belong to the inner shell
exec unshare --mount --propagation private --net -- \
  bash -c 'ip link set lo up && mount --bind "$0" /etc/hosts && exec "$@"' "$hosts" "$@"
