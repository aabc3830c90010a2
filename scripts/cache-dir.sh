#!/usr/bin/env bash
# Prints the folder where the setup scripts keep what they download between
# runs: DGRAMLINK_CACHE if set, else /var/cache/dgramlink as root, else
# ~/.cache/dgramlink.
if [ -n "${DGRAMLINK_CACHE:-}" ]; then
  echo "$DGRAMLINK_CACHE"
elif [ "$(id -u)" -eq 0 ]; then
  echo /var/cache/dgramlink
else
  echo "${XDG_CACHE_HOME:-$HOME/.cache}/dgramlink"
fi
