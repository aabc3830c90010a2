#!/usr/bin/env bash
# Runs a command in a French locale whose character set is ISO-8859-1,
# compiled with localedef into a directory of its own for this run (LOCPATH):
# nothing is installed on the machine, and the directory goes when the
# command ends. glibc's own texts (gai_strerror, strerror) then come from its
# French catalogue in Latin-1.
#   in-latin1-locale.sh <localedef> <command> [args...]
set -euo pipefail
localedef=$1
shift
locales=$(mktemp -d)
trap 'rm -rf -- "$locales"' EXIT
# localedef exits 1 for warnings about the locale source alone; the locale is
# written all the same, and its use below is what the test checks.
"$localedef" --no-archive -i fr_FR -f ISO-8859-1 "$locales/fr_FR.ISO-8859-1" || [ -d "$locales/fr_FR.ISO-8859-1" ]
# Not exec: the trap removes the directory once the command is done.
env -u LANGUAGE LOCPATH="$locales" LC_ALL=fr_FR.ISO-8859-1 LANG=fr_FR.ISO-8859-1 "$@"
