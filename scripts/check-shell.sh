#!/usr/bin/env bash
# Runs shellcheck over every shell script of the project: each tracked *.sh file
# and each tracked file whose first line runs bash or sh (bin/dgramlink-probe,
# the zig wrappers, .ci/run, ...), following what they source (-x). Any
# finding at shellcheck's default severity (style included) fails.
# The set-up, scripts/install-deps.sh, installs shellcheck.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/require.sh
. scripts/require.sh
require check-shell scripts/install-deps.sh shellcheck git

scripts=()
while IFS= read -r file; do
  if [[ $file == *.sh ]] || head -n 1 "$file" | grep -Eq '^#!.*[/ ](ba)?sh( |$)'; then
    scripts+=("$file")
  fi
done < <(git ls-files)

status=0
shellcheck -x "${scripts[@]}" || status=1
[ "$status" -ne 0 ] || echo "ok   shellcheck: ${#scripts[@]} shell scripts, no finding"
exit "$status"
