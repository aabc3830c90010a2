#!/usr/bin/env python3
"""Writes macos_values.h from the object that macos_values.c became.

    extract_values.py <macos_values.def> <macos_values.o> <macos_values.h>

The object is a Mach-O arm64 file; its __DATA,__dgvalues section holds one
little-endian 64-bit number per entry of the list, in the list's order.
"""
import re
import struct
import sys

def section(data, segname, sectname):
    magic, _cpu, _sub, _type, ncmds, _size, _flags, _res = struct.unpack_from("<8I", data, 0)
    if magic != 0xFEEDFACF:
        sys.exit("extract_values: not a 64-bit Mach-O object")
    at = 32
    for _ in range(ncmds):
        cmd, cmdsize = struct.unpack_from("<2I", data, at)
        if cmd == 0x19:  # LC_SEGMENT_64
            nsects = struct.unpack_from("<I", data, at + 64)[0]
            for i in range(nsects):
                s = at + 72 + 80 * i
                name = data[s:s + 16].rstrip(b"\0").decode()
                seg = data[s + 16:s + 32].rstrip(b"\0").decode()
                size, offset = struct.unpack_from("<QI", data, s + 40)
                if (seg, name) == (segname, sectname):
                    return data[offset:offset + size]
        at += cmdsize
    sys.exit(f"extract_values: no section {segname},{sectname}")

def main():
    def_path, obj_path, out_path = sys.argv[1:4]
    text = re.sub(r"//[^\n]*", "", open(def_path).read())
    entries = re.findall(r"DG_(ERRNO|VALUE|OFFSET|SIZE)\(([^)]*)\)", text)
    raw = section(open(obj_path, "rb").read(), "__DATA", "__dgvalues")
    if len(raw) != 8 * len(entries):
        sys.exit(f"extract_values: {len(raw) // 8} numbers for {len(entries)} names")
    values = struct.unpack(f"<{len(entries)}q", raw)
    lines = ["// Written by extract_values.py from macos_values.def compiled for",
             "// aarch64-macos (the macOS headers' own numbers). Do not edit.",
             "#pragma once", "", "namespace dgramlink::macos {"]
    for (kind, args), value in zip(entries, values):
        parts = [a.strip() for a in args.split(",")]
        if kind in ("ERRNO", "VALUE"):
            name = parts[-1]
        elif kind == "OFFSET":
            name = f"offset_{parts[0]}_{parts[1]}"
        else:
            name = f"size_{parts[0]}"
        lines.append(f"inline constexpr long long k_{name} = {value};")
    lines += ["}  // namespace dgramlink::macos", ""]
    open(out_path, "w").write("\n".join(lines))

main()
