#!/usr/bin/env bash
# The host must not be blind: copies of the dylib, each changed in a way that
# must fail, run through the host as the JVM tests run the dylib.
#
#   patched-copies.sh <dylib> -- <command that runs the JVM tests> ...
#
# (the command: the emulator, if any, and dgramlink_jvm_tests; the host and
# the class path come from DGRAMLINK_TEST_LIBRARY and DGRAMLINK_TEST_CLASSPATH.)
#
# - code-byte: one code byte changed, the signature not: the loader refuses it.
# - resigned: unchanged but signed again by patch_dylib.py: passes (the
#   re-signing itself breaks nothing).
# - msg-dontwait-linux: the receive passes Linux's MSG_DONTWAIT (0x40, which is
#   macOS's MSG_WAITALL), re-signed: the receive tests fail (an idle socket
#   blocks the call, so each run has a time limit).
# - ai-addr-glibc-offset: the UDP listener reads ai_addr at glibc's offset,
#   re-signed: the UDP listener tests fail.
# - unknown-import, chained-fixups, x86_64, bundle (re-signed) and
#   no-signature: refused by the loader, which names what it cannot serve.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -lt 3 ] || [ "$2" != -- ]; then
  echo "usage: patched-copies.sh <dylib> -- <jvm test command>..." >&2
  exit 2
fi
dylib=$1
shift 2
limit=${DGRAMLINK_PATCHED_TIME_LIMIT:-30}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# run <change> <gtest filter> <expectation: pass, fail, or refused:<words the refusal must hold>>
run() {
  local change=$1 filter=$2 expect=$3 copy="$work/$1.so" log="$work/$1.log" status outcome failed
  shift 3
  python3 "$here/patch_dylib.py" "$dylib" "$copy" "$change" || { echo "FAIL $change: cannot make the copy"; failures=$((failures + 1)); return; }
  DGRAMLINK_MACOS_DYLIB=$copy timeout --kill-after=5 "$limit" "$@" "--gtest_filter=$filter" >"$log" 2>&1
  status=$?
  if grep -q "dgramlink macOS host: refusing" "$log"; then
    outcome="refused: $(grep -m1 -o 'dgramlink macOS host: refusing.*' "$log" | sed "s|$work/||")"
    [ "${expect%%:*}" = refused ] && grep -qF -- "${expect#refused:}" "$log" && outcome_ok=1 || outcome_ok=0
  elif [ $status -eq 124 ] || [ $status -eq 137 ]; then
    outcome="timed out after $limit s"
    [ "$expect" = fail ] && outcome_ok=1 || outcome_ok=0
  elif [ $status -ne 0 ]; then
    # A failing test, or a crash; not a run that never started.
    failed=$(grep -c '^\[  FAILED  \] .*(' "$log")
    outcome="failed: $failed failing tests, exit status $status"
    [ "$expect" = fail ] && { [ "$failed" -gt 0 ] || [ $status -gt 128 ]; } && outcome_ok=1 || outcome_ok=0
  else
    outcome="passed: $(grep -m1 -o '\[  PASSED  \] [0-9]* tests' "$log")"
    [ "$expect" = pass ] && outcome_ok=1 || outcome_ok=0
  fi
  if [ "$outcome_ok" = 1 ]; then
    echo "ok   $change: $outcome (expected: $expect)"
  else
    echo "FAIL $change: $outcome (expected: $expect)"
    tail -n 30 "$log" | sed 's/^/    /'
    failures=$((failures + 1))
  fi
}

# Signing again recomputes exactly the linker's page hashes.
if python3 "$here/patch_dylib.py" "$dylib" "$work/resigned-check.so" resigned &&
  cmp -s "$dylib" "$work/resigned-check.so"; then
  echo "ok   resigned: byte for byte the dylib as linked"
else
  echo "FAIL resigned: signing again changed the dylib's bytes"
  failures=$((failures + 1))
fi

run code-byte "Boundary.*" "refused:does not match its hash in the code signature" "$@"
run resigned "Boundary.*:Receive.*:UdpServerSocket.*" pass "$@"
run msg-dontwait-linux "Receive.*" fail "$@"
run ai-addr-glibc-offset "UdpServerSocket.*" fail "$@"
run unknown-import "Boundary.*" "refused:imports what this host cannot serve: _memchx" "$@"
run chained-fixups "Boundary.*" "refused:chained fixups (LC_DYLD_CHAINED_FIXUPS)" "$@"
run x86_64 "Boundary.*" "refused:not an arm64 Mach-O file" "$@"
run bundle "Boundary.*" "refused:not a dylib (MH_DYLIB)" "$@"
run no-signature "Boundary.*" "refused:the dylib is not signed" "$@"
[ $failures -eq 0 ] && echo "every patched copy came out as it must" || echo "$failures patched copies did not"
[ $failures -eq 0 ]
