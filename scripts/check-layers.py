#!/usr/bin/env python3
"""Fails when a package of the probe imports one above it: the arrows of java/probe run one way.

The layers, lowest first: the tool's shared pieces (probe: the library, the
native helper, output, failures), the shared command-line pieces (probe.cli),
the library's sockets (probe.sockets), the helpers of each command family
(probe.listen, probe.replay, probe.send, probe.dissector, probe.demo; the demo
shows its records as listen does), and the commands (probe.command). A package
may import its own layer's or a lower one's, never a higher one's, and no
helper imports the commands.
"""
import pathlib
import re
import sys

BASE = "io.velmora.tolvik.agent.ulp.probe"
LAYERS = {"": 0, "cli": 1, "sockets": 2, "listen": 3, "replay": 3, "send": 3, "dissector": 3, "demo": 3,
          "command": 4}
# Within the helpers' layer, the only arrow from one family to another.
SIDEWAYS = {("demo", "listen")}


def package_of(name):
    rest = name[len(BASE):].lstrip(".")
    return rest.split(".")[0] if rest else ""


def main():
    root = pathlib.Path(__file__).resolve().parent.parent / "java" / "probe" / BASE.replace(".", "/")
    wrong = []
    for source in sorted(root.rglob("*.java")):
        text = source.read_text(encoding="utf-8")
        declared = re.search(r"^package ([\w.]+);", text, re.M).group(1)
        own = package_of(declared)
        if own not in LAYERS:
            wrong.append(f"{source}: package {declared} has no layer in scripts/check-layers.py")
            continue
        for number, line in enumerate(text.splitlines(), 1):
            found = re.match(r"import (?:static )?(" + re.escape(BASE) + r"(?:\.[a-z]\w*)*)\.[A-Z]", line)
            if not found or found.group(1).endswith(".tests"):
                continue
            other = package_of(found.group(1))
            if other == own or other not in LAYERS:
                continue
            if LAYERS[other] > LAYERS[own] or (LAYERS[other] == LAYERS[own] and (own, other) not in SIDEWAYS):
                wrong.append(f"{source.relative_to(root.parents[7])}:{number}: {declared} imports {found.group(1)},"
                             " which stands above it or beside it")
    for line in wrong:
        print(line, file=sys.stderr)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
