#!/usr/bin/env bash
# Runs shellcheck over every shell script of the project: each tracked *.sh file
# and each tracked file whose first line runs bash or sh (bin/dgramlink-probe,
# the zig wrappers, .ci/run, ...), following what they source (-x). Any
# finding at shellcheck's default severity (style included) fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh shellcheck >&2

scripts=()
while IFS= read -r file; do
  if [[ $file == *.sh ]] || head -n 1 "$file" | grep -Eq '^#!.*[/ ](ba)?sh( |$)'; then
    scripts+=("$file")
  fi
done < <(git ls-files)

# tests/jvm/in-private-network.sh gives bash -c its script in single quotes
# on purpose (that script's $0 and $@ are the inner shell's): SC2016 is left
# out for that file alone, until the file carries the directive and its
# reason itself.
quoted_on_purpose=tests/jvm/in-private-network.sh
others=()
for file in "${scripts[@]}"; do
  [ "$file" = "$quoted_on_purpose" ] || others+=("$file")
done
status=0
shellcheck -x "${others[@]}" || status=1
shellcheck -x --exclude=SC2016 "$quoted_on_purpose" || status=1
[ "$status" -ne 0 ] || echo "ok   shellcheck: ${#scripts[@]} shell scripts, no finding"
exit "$status"
