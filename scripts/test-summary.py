#!/usr/bin/env python3
"""Prints the closing line of a test run from ctest's JUnit files (every
kind of test, the fuzzers included) and plain result lines (CI's checks, a
build that failed): each skip and failure with its reason, then
'N passed, N failed' (', N skipped' when tests were skipped).

  test-summary.py <results dir>

<results dir> holds *.xml (ctest's JUnit output, one file per test preset,
or Surefire's reports) and *.txt files whose lines read 'passed NAME' or
'failed NAME'. Exits 1 when a test failed."""
import pathlib
import sys
import xml.etree.ElementTree as ElementTree


def reason(text):
    """GoogleTest's skip message when there is one, or the reason the JUnit
    console launcher's tree gives an aborted or skipped test (after its ■ or
    ↷ mark), else the last line."""
    lines = [line.strip() for line in (text or "").splitlines() if line.strip()]
    for at, line in enumerate(lines):
        if line.endswith(": Skipped") and at + 1 < len(lines):
            return lines[at + 1]
    for line in lines:
        for mark in ("\u25a0 ", "\u21b7 "):
            if mark in line:
                return line.split(mark, 1)[1]
    return lines[-1] if lines else "no output"


def case_verdict(case):
    """'passed', 'skipped' or 'failed', and why, for one testcase. ctest
    gives every case a status ('run' when it passed); Surefire gives none,
    and a case that did not pass holds a skipped, failure or error element
    whose message says why."""
    output = case.findtext("system-out")
    status = case.get("status")
    if status is not None:
        if status == "run":
            return "passed", None
        if status == "notrun" or case.find("skipped") is not None:
            return "skipped", reason(output)
        return "failed", reason(output)
    for tag, kind in (("skipped", "skipped"), ("failure", "failed"), ("error", "failed")):
        found = case.find(tag)
        if found is not None:
            message = (found.get("message") or "").strip()
            return kind, message.splitlines()[0] if message else reason(output)
    return "passed", None


def main(results):
    passed, failed, skipped = 0, [], []
    for junit in sorted(results.glob("*.xml")):
        stage = junit.stem
        for case in ElementTree.parse(junit).getroot().iter("testcase"):
            name = f"{stage}: {case.get('name')}"
            kind, why = case_verdict(case)
            if kind == "passed":
                passed += 1
            else:
                (skipped if kind == "skipped" else failed).append(f"{name} ({why})")
    for plain in sorted(results.glob("*.txt")):
        for line in plain.read_text().splitlines():
            verdict, _, name = line.partition(" ")
            if verdict == "passed":
                passed += 1
            elif verdict == "failed":
                failed.append(f"{plain.stem}: {name}")
    for name in skipped:
        print(f"skipped {name}")
    for name in failed:
        print(f"failed {name}")
    closing = f"{passed} passed, {len(failed)} failed"
    if skipped:
        closing += f", {len(skipped)} skipped"
    print(closing)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
