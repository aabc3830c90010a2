#!/usr/bin/env python3
"""Checks that what CMake names itself agrees with the targets' table,
cmake/targets.txt: for each target, its preset (configure, build and
workflow) exists and uses the table's toolchain file, a preset with a
toolchain names its row in DGRAMLINK_TARGET (one without names none, or its
own), its release preset release-<name> builds the same with no tests (and
has its workflow), its set-up script exists, and the zig wrapper compiles
for the table's triplet and links for its clang triple. Every configure preset with a toolchain file is a
target's. Prints each difference; exits 1 when there is one.

  check-targets.py
"""
import json
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent


def table():
    lines = [line.split() for line in (ROOT / "cmake/targets.txt").read_text().splitlines()
             if line.strip() and not line.lstrip().startswith("#")]
    return [dict(zip(lines[0], row)) for row in lines[1:]]


def resolved(presets, name):
    """A configure preset with what it inherits: the first parent wins, as in CMake."""
    preset = presets[name]
    merged = {"cacheVariables": {}}
    parents = preset.get("inherits", [])
    for parent in reversed([parents] if isinstance(parents, str) else parents):
        inherited = resolved(presets, parent)
        merged["cacheVariables"].update(inherited.pop("cacheVariables"))
        merged.update(inherited)
    merged["cacheVariables"].update(preset.get("cacheVariables", {}))
    merged.update({k: v for k, v in preset.items() if k not in ("cacheVariables", "inherits")})
    return merged


def main():
    presets = json.loads((ROOT / "CMakePresets.json").read_text())
    configure = {p["name"]: p for p in presets["configurePresets"]}
    build = {p["name"] for p in presets["buildPresets"]}
    workflow = {p["name"] for p in presets["workflowPresets"]}
    problems, named = [], set()

    def check(row, preset, tests):
        target = row["name"]
        if preset not in configure:
            problems.append(f"{target}: no configure preset {preset}")
            return
        named.add(preset)
        facts = resolved(configure, preset)
        toolchain = facts.get("toolchainFile", "-").replace("${sourceDir}/", "")
        if toolchain != row["toolchain"]:
            problems.append(f"{target}: preset {preset} uses toolchain {toolchain}, the table {row['toolchain']}")
        # A preset with a toolchain names its row; one without takes the
        # row of the machine it builds on, so it names none or its own.
        named_row = facts["cacheVariables"].get("DGRAMLINK_TARGET")
        if named_row != target and (row["toolchain"] != "-" or named_row is not None):
            problems.append(f"{target}: preset {preset} sets DGRAMLINK_TARGET {named_row}, not {target}")
        if tests is False and facts["cacheVariables"].get("DGRAMLINK_TESTS") != "OFF":
            problems.append(f"{target}: preset {preset} builds the tests")
        for kind, names in (("build", build), ("workflow", workflow)):
            if preset not in names:
                problems.append(f"{target}: no {kind} preset {preset}")

    for row in table():
        if row["setup"] != "-" and not (ROOT / row["setup"]).is_file():
            problems.append(f"{row['name']}: no set-up script {row['setup']}")
        check(row, row["preset"], None)
        check(row, f"release-{row['name']}", False)
        if row["toolchain"].endswith("zig.cmake"):
            wrapper = (ROOT / "cmake/zig/zig-c++").read_text()
            if f"-target {row['triplet']} " not in wrapper:
                problems.append(f"{row['name']}: cmake/zig/zig-c++ does not compile for -target {row['triplet']}")
            if f"--target={row['clang']} " not in wrapper:
                problems.append(f"{row['name']}: cmake/zig/zig-c++ does not link for --target={row['clang']}")
    for name, preset in configure.items():
        if not preset.get("hidden") and "toolchainFile" in resolved(configure, name) and name not in named:
            problems.append(f"preset {name} has a toolchain file but is no target's in cmake/targets.txt")

    for problem in problems:
        print(f"FAIL check-targets: {problem}")
    if not problems:
        print(f"ok   check-targets: the presets agree with cmake/targets.txt ({len(table())} targets)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
