#!/usr/bin/env bash
# Checks every tracked C++ file against .clang-format (Debian's clang-format
# 14) and names each one that it would change; `clang-format -i FILE` makes
# it so. clang-format comes from scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/require.sh
. scripts/require.sh
require check-format scripts/install-deps.sh clang-format git

mapfile -t files < <(git ls-files '*.cpp' '*.h')
unformatted=()
for file in "${files[@]}"; do
  clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if [ "${#unformatted[@]}" -gt 0 ]; then
  printf 'not as .clang-format has it (clang-format -i FILE):\n' >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "ok   clang-format: ${#files[@]} C++ files as .clang-format has them"
