#!/usr/bin/env bash
# dist/dgramlink-probe.jar is reproducible: packs it again (pack-jar.sh) from
# the libraries and build trees that scripts/check-reproducible.sh made in
# <scratch> and compares it with <dist>/dgramlink-probe.jar, naming each entry
# that differs. Called by scripts/check-reproducible.sh:
#   reproduce-jar.sh <dist> <scratch>
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: reproduce-jar.sh <dist> <scratch>" >&2; exit 2; }
dist=$1 scratch=$2
shipped=$dist/dgramlink-probe.jar again=$scratch/dgramlink-probe.jar
[ -f "$shipped" ] || { echo "FAIL check-reproducible: no $shipped: run scripts/release.sh first"; exit 1; }
bash "$(dirname "$0")/pack-jar.sh" "$scratch/dist" "$scratch" "$again"
expected=$(sha256sum <"$shipped" | cut -d' ' -f1)
actual=$(sha256sum <"$again" | cut -d' ' -f1)
if [ "$expected" = "$actual" ]; then
  echo "ok   $shipped: the same bytes packed again from $scratch ($expected)"
else
  echo "FAIL $shipped differs when packed again from $scratch: $expected, then $actual; entries that differ:"
  python3 - "$shipped" "$again" <<'PY'
import sys, zipfile
a, b = (zipfile.ZipFile(p) for p in sys.argv[1:])
names = sorted(set(a.namelist()) | set(b.namelist()))
for n in names:
    x = a.read(n) if n in a.namelist() else None
    y = b.read(n) if n in b.namelist() else None
    if x != y:
        print("  " + n)
PY
  exit 1
fi
