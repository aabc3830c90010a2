# shellcheck shell=bash
# Sourced by the checks. A check installs nothing: what it runs comes from
# the set-up scripts (install-deps.sh, setup-*.sh), and a check that finds a
# tool missing fails and names it.

# require <check> <set-up script> <command or /absolute/path>...: true when
# every one is there; otherwise names each missing one and the set-up script
# that installs it, on standard error, and fails.
require() {
  local check=$1 setup=$2 tool missing=()
  shift 2
  for tool in "$@"; do
    if [[ $tool == /* ]]; then
      [ -e "$tool" ] || missing+=("$tool")
    else
      command -v "$tool" >/dev/null || missing+=("$tool")
    fi
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  echo "FAIL $check: missing ${missing[*]}; bash $setup installs it" >&2
  return 1
}
