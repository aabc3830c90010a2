#!/usr/bin/env python3
"""Writes the release manifest (JSON, on standard output) for the libraries
given, every fact read from the file itself: its size and SHA-256; the
version, source commit and compiler from the library's ident section; the
oldest system it needs, its dependencies and its exports as the system's
loader sees them (readelf and LLVM 14's tools). A library compiled by the
pinned zig (--zig <target>=<zig executable>) also records that toolchain:
the npm package and the integrity hash npm ci checked it against (from the
lockfile it was installed with), and the executable's SHA-256.

The release's other files have entries too: the probe's jar (its version,
commit and targets from its manifest); a library's debug file (objcopy
--only-keep-debug: its sections' contents gone but the symbols, the DWARF
and the notes), with the build ID it shares with its library; any other
file (the Wireshark dissector), by its size and SHA-256 alone.

    manifest.py [--zig <target>=<zig>]... <dist dir> <file>...
"""
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile

NM, OBJDUMP, OTOOL, OBJCOPY = "llvm-nm-14", "llvm-objdump-14", "llvm-otool-14", "llvm-objcopy-14"
IDENT = re.compile(r"dgramlink version=(\S+) commit=(\S+) compiler=(.+)")


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def section_bytes(path, name):
    with tempfile.TemporaryDirectory() as scratch:
        dump, copy = os.path.join(scratch, "section"), os.path.join(scratch, "copy")
        run(OBJCOPY, f"--dump-section={name}={dump}", path, copy)
        with open(dump, "rb") as f:
            return f.read()


def section(path, name):
    """The bytes of one section, as text without its terminating zero."""
    return section_bytes(path, name).rstrip(b"\0").decode()


def section_types(path):
    """Each ELF section's type (PROGBITS, NOBITS, ...), by its name."""
    return dict(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)\s+(\S+)", run("readelf", "-S", "-W", path), re.M))


def elf_build_id(path):
    build_id = re.search(r"Build ID: (\w+)", run("readelf", "-n", path))
    return build_id.group(1) if build_id else None


def elf_machine(path):
    return re.search(r"Machine:\s+(.+)", run("readelf", "-h", path)).group(1).strip()


def elf_facts(path):
    dynamic = run("readelf", "-d", path)
    versions = run("readelf", "-V", "-W", path)
    glibc = sorted({tuple(int(p) for p in v.split("."))
                    for v in re.findall(r"Name: GLIBC_([0-9.]+)", versions)})
    facts = {
        "format": "ELF shared object",
        "machine": elf_machine(path),
        "oldest_system": "glibc " + ".".join(map(str, glibc[-1])) if glibc else "any glibc",
        "dependencies": re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", dynamic),
        "exports": sorted(line.split()[-1] for line in run(NM, "-D", "--defined-only", path).splitlines()),
        "build_id": elf_build_id(path),
    }
    if ".gnu_debuglink" in section_types(path):
        # The debug file's name up to a zero; its CRC-32 closes the section.
        link = section_bytes(path, ".gnu_debuglink")
        facts["debug_link"] = link[:link.index(b"\0")].decode()
    return facts, section(path, ".dgramlink.ident")


def is_debug_file(path):
    """objcopy --only-keep-debug keeps every section's header and drops the
    contents of those that are not debug information: the code's among them."""
    return section_types(path).get(".text") == "NOBITS"


def file_facts(dist, path, data):
    return {
        "file": os.path.relpath(path, dist),
        "size": len(data),
        "sha256": hashlib.sha256(data).hexdigest(),
    }


def debug_entry(dist, path, data):
    """A library's debug file: its build ID is the library's."""
    name = os.path.basename(path)
    target = re.fullmatch(r"dgramlink_(.+)\.so\.debug", name)
    return {
        "target": target.group(1) if target else name,
        **file_facts(dist, path, data),
        "format": "ELF debug information (objcopy --only-keep-debug)",
        "machine": elf_machine(path),
        "build_id": elf_build_id(path),
    }


def plain_entry(dist, path, data):
    """A file that is neither a library nor the jar: its bytes only."""
    return {"target": os.path.basename(path), **file_facts(dist, path, data), "format": "file"}


def macho_facts(path):
    header = run(OBJDUMP, "--macho", "--private-header", path)
    commands = run(OTOOL, "-l", path)
    install_name = run(OTOOL, "-D", path).splitlines()[1]
    dependencies = [line.split()[0] for line in run(OTOOL, "-L", path).splitlines()[1:]]
    trie = run(OBJDUMP, "--macho", "--exports-trie", path)
    return {
        "format": "Mach-O dylib",
        "machine": "arm64" if re.search(r"\bARM64\b", header) else header.split()[-1],
        "oldest_system": "macOS " + re.search(r"LC_BUILD_VERSION.*?minos (\S+)", commands, re.S).group(1),
        "install_name": install_name,
        "dependencies": [d for d in dependencies if d != install_name],
        "exports": sorted(re.sub(r"^_", "", line.split()[1])
                          for line in trie.splitlines() if line.startswith("0x")),
        "uuid": re.search(r"uuid (\S+)", commands).group(1),
        "signed": "LC_CODE_SIGNATURE" in commands,
    }, section(path, "__TEXT,__dgramlink")


def jar_entry(dist, path, data):
    """The probe's runnable jar: its version, commit and targets from its manifest."""
    import zipfile
    with zipfile.ZipFile(path) as jar:
        attributes = dict(line.split(": ", 1) for line in
                          jar.read("META-INF/MANIFEST.MF").decode().splitlines() if ": " in line)
    return {
        "target": "dgramlink-probe",
        "file": os.path.relpath(path, dist),
        "size": len(data),
        "sha256": hashlib.sha256(data).hexdigest(),
        "version": attributes["Implementation-Version"],
        "commit": attributes["dgramlink-Commit"],
        "format": "runnable jar (java -jar)",
        "targets": attributes["dgramlink-Targets"].split(),
    }


def zig_facts(zig):
    """The pinned toolchain: zig lies in node_modules/<package>/ of the tree
    that npm ci made from the committed lockfile."""
    package_dir = os.path.dirname(os.path.realpath(zig))
    with open(os.path.join(package_dir, "package.json")) as f:
        package = json.load(f)
    install = os.path.dirname(package_dir)
    while not os.path.isfile(os.path.join(install, "package-lock.json")):
        if os.path.dirname(install) == install:
            sys.exit(f"manifest.py: no package-lock.json above {zig}")
        install = os.path.dirname(install)
    with open(os.path.join(install, "package-lock.json")) as f:
        locked = json.load(f)["packages"][f"node_modules/{package['name']}"]
    with open(zig, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    return {
        "npm_package": f"{package['name']}@{package['version']}",
        "npm_integrity": locked["integrity"],
        "zig_sha256": digest,
    }


def entry(dist, path, toolchains):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] == b"PK\x03\x04":
        return jar_entry(dist, path, data)
    readers = {b"\x7fELF": elf_facts, b"\xcf\xfa\xed\xfe": macho_facts}
    if data[:4] not in readers:
        return plain_entry(dist, path, data)
    if data[:4] == b"\x7fELF" and is_debug_file(path):
        return debug_entry(dist, path, data)
    name = os.path.basename(path)
    target = re.fullmatch(r"dgramlink_(.+)\.so", name)
    facts, ident = readers[data[:4]](path)
    version, commit, compiler = IDENT.fullmatch(ident).groups()
    return {
        "target": target.group(1) if target else name,
        "file": os.path.relpath(path, dist),
        "size": len(data),
        "sha256": hashlib.sha256(data).hexdigest(),
        "version": version,
        "commit": commit,
        "compiler": compiler,
        **facts,
        **({"toolchain": zig_facts(toolchains[target.group(1)])}
           if target and target.group(1) in toolchains else {}),
    }


def main():
    arguments, toolchains = sys.argv[1:], {}
    while arguments[:1] == ["--zig"]:
        target, _, zig = arguments[1].partition("=")
        toolchains[target] = zig
        arguments = arguments[2:]
    dist, files = arguments[0], arguments[1:]
    artefacts = [entry(dist, path, toolchains) for path in files]
    json.dump({"project": "dgramlink", "artefacts": artefacts}, sys.stdout, indent=2)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
