#!/usr/bin/env python3
"""Writes dgramlink-probe.jar (called by pack-jar.sh): a runnable jar whose
bytes depend only on the files put in it. Entries go in sorted order after
the manifest, each with one fixed time stamp and mode, deflated at one fixed
level.

    pack_jar.py OUT --version V --commit C --classes DIR [--classes DIR...]
                [--bundle JAR COPYRIGHT]... [--file NAME PATH]...
                [--target NAME LIBRARY HELPER ERRNO_TABLE]...

A bundled jar (a dependency: Debian's Gson, Debian's picocli) gives every
entry but its manifest and its module descriptors; its Debian copyright
file goes in as META-INF/<jar name>/copyright. --file puts one more file in
as NAME (the bash completion script, the Wireshark dissector).
"""
import argparse
import os
import zipfile

STAMP = (2000, 1, 1, 0, 0, 0)
MAIN = "io.velmora.tolvik.agent.ulp.probe.command.Probe"


def entry(name, mode=0o644):
    info = zipfile.ZipInfo(name, STAMP)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = (0o100000 | mode) << 16
    info.create_system = 3
    return info


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--version", required=True)
    parser.add_argument("--commit", required=True)
    parser.add_argument("--classes", action="append", default=[])
    parser.add_argument("--bundle", nargs=2, action="append", default=[], metavar=("JAR", "COPYRIGHT"))
    parser.add_argument("--file", nargs=2, action="append", default=[], metavar=("NAME", "PATH"))
    parser.add_argument("--target", nargs=4, action="append", default=[],
                        metavar=("NAME", "LIBRARY", "HELPER", "ERRNO"))
    args = parser.parse_args()

    files = {}
    for directory in args.classes:
        for parent, _, names in os.walk(directory):
            for name in names:
                path = os.path.join(parent, name)
                files[os.path.relpath(path, directory).replace(os.sep, "/")] = open(path, "rb").read()
    for bundled, copyright in args.bundle:
        with zipfile.ZipFile(bundled) as dependency:
            for info in dependency.infolist():
                if (info.is_dir() or info.filename == "META-INF/MANIFEST.MF"
                        or info.filename.endswith("module-info.class")):
                    continue
                if info.filename in files:
                    raise SystemExit(f"pack_jar.py: {bundled} and another input both hold {info.filename}")
                files[info.filename] = dependency.read(info)
        stem = os.path.splitext(os.path.basename(bundled))[0]
        files[f"META-INF/{stem}/copyright"] = open(copyright, "rb").read()
    for name, path in args.file:
        files[name] = open(path, "rb").read()
    for name, library, helper, errno in args.target:
        files[f"jni/dgramlink_{name}.so"] = open(library, "rb").read()
        files[f"dgramlink-probe/native/dgramlink_probe_helper_{name}.so"] = open(helper, "rb").read()
        files[f"dgramlink-probe/errno-names-{name}"] = open(errno, "rb").read()
    files["dgramlink-probe/targets"] = "".join(t[0] + "\n" for t in sorted(args.target)).encode()
    files["dgramlink-probe/release"] = f"version {args.version}\ncommit {args.commit}\n".encode()

    manifest = ("Manifest-Version: 1.0\r\n"
                f"Main-Class: {MAIN}\r\n"
                # JDK 24 and later warn when code without native access loads a
                # library (a later release refuses it); JDK 17 ignores this.
                "Enable-Native-Access: ALL-UNNAMED\r\n"
                "Implementation-Title: dgramlink-probe\r\n"
                f"Implementation-Version: {args.version}\r\n"
                f"dgramlink-Commit: {args.commit}\r\n"
                f"dgramlink-Targets: {' '.join(sorted(t[0] for t in args.target))}\r\n"
                "\r\n").encode()
    temporary = args.out + ".partial"
    with zipfile.ZipFile(temporary, "w", compresslevel=9) as jar:
        jar.writestr(entry("META-INF/MANIFEST.MF"), manifest)
        for name in sorted(files):
            jar.writestr(entry(name), files[name])
    os.replace(temporary, args.out)


if __name__ == "__main__":
    main()
