#!/usr/bin/env python3
"""Makes the copies of the macOS dylib that the host must not pass.

    patch_dylib.py <dylib> <copy> <change>

<change> is one of
  code-byte             one byte of the code changed, the signature left as it
                        was: the loader must refuse the copy;
  resigned              nothing changed, signed again by this tool: the copy
                        must pass, which shows the re-signing is sound;
  msg-dontwait-linux    every receive's recvfrom flags changed from macOS's
                        MSG_DONTWAIT (0x80) to Linux's value, 0x40, which is
                        macOS's MSG_WAITALL; signed again;
  ai-addr-glibc-offset  the UDP listener reads ai_addr at glibc's offset (24,
                        where macOS's addrinfo holds ai_canonname) instead of
                        macOS's 32; signed again;
  unknown-import        the lazy bind of _memchr names _memchx instead, signed
                        again: the loader must refuse it, naming _memchx;
  chained-fixups        LC_DYLD_INFO_ONLY turned into LC_DYLD_CHAINED_FIXUPS,
                        signed again: the loader must refuse it, naming them;
  x86_64                the header's cputype made x86_64's, signed again;
  bundle                the header's filetype made MH_BUNDLE's, signed again;
  no-signature          LC_CODE_SIGNATURE turned into a command the loader
                        ignores (LC_NOTE's number): an unsigned dylib.
  (each of these three must be refused too.)

The instructions are found in llvm-objdump-14's disassembly, and checked
against their expected encoding before they are changed. Signing again
recomputes the SHA-256 hash of every page in the CodeDirectory.
"""
import hashlib
import re
import struct
import subprocess
import sys

LC_SEGMENT_64 = 0x19
LC_CODE_SIGNATURE = 0x1D


def load_commands(data):
    ncmds = struct.unpack_from("<I", data, 16)[0]
    at = 32
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<2I", data, at)
        yield cmd, at
        at += size


def text_section(data):
    for cmd, at in load_commands(data):
        if cmd == LC_SEGMENT_64:
            nsects = struct.unpack_from("<I", data, at + 64)[0]
            for i in range(nsects):
                s = at + 72 + 80 * i
                if data[s:s + 16].rstrip(b"\0") == b"__text":
                    addr, size, offset = struct.unpack_from("<QQI", data, s + 32)
                    return addr, size, offset
    sys.exit("patch_dylib: no __text section")


def resign(data):
    for cmd, at in load_commands(data):
        if cmd == LC_CODE_SIGNATURE:
            sig_off = struct.unpack_from("<I", data, at + 8)[0]
            break
    else:
        sys.exit("patch_dylib: the dylib is not signed")
    magic, _length, count = struct.unpack_from(">3I", data, sig_off)
    assert magic == 0xFADE0CC0, "not a SuperBlob"
    for i in range(count):
        slot, offset = struct.unpack_from(">2I", data, sig_off + 12 + 8 * i)
        if slot == 0:
            cd = sig_off + offset
            break
    else:
        sys.exit("patch_dylib: no CodeDirectory")
    assert struct.unpack_from(">I", data, cd)[0] == 0xFADE0C02
    hash_offset = struct.unpack_from(">I", data, cd + 16)[0]
    code_slots, code_limit = struct.unpack_from(">2I", data, cd + 28)
    hash_size, hash_type, _platform, page_shift = struct.unpack_from("4B", data, cd + 36)
    assert hash_type == 2 and hash_size == 32, "not SHA-256"
    page = 1 << page_shift
    for i in range(code_slots):
        digest = hashlib.sha256(data[i * page:min((i + 1) * page, code_limit)]).digest()
        data[cd + hash_offset + 32 * i:cd + hash_offset + 32 * (i + 1)] = digest


def disassembly(path):
    out = subprocess.run(["llvm-objdump-14", "--macho", "-d", "--no-show-raw-insn", path],
                         check=True, capture_output=True, text=True).stdout
    lines = []
    for line in out.splitlines():
        m = re.match(r"\s*([0-9a-f]+):\s+(.*)", line)
        if m:
            lines.append((int(m.group(1), 16), m.group(2).strip()))
    return lines


def before_calls(lines, callee, pattern, within=8):
    """The instruction matching `pattern` among the `within` before each call
    of `callee`'s stub, for every call that has one; at least one must be
    found."""
    found = []
    for i, (_addr, text) in enumerate(lines):
        if text.startswith("bl") and text.endswith("symbol stub for: " + callee):
            for addr, prev in reversed(lines[max(0, i - within):i]):
                if re.fullmatch(pattern, prev):
                    found.append(addr)
                    break
    if not found:
        sys.exit(f"patch_dylib: nothing matches {pattern!r} before {callee}")
    return found


def before_call(lines, callee, pattern, within=8):
    """The one instruction matching `pattern` before a call of `callee`."""
    found = before_calls(lines, callee, pattern, within)
    if len(found) != 1:
        sys.exit(f"patch_dylib: {len(found)} places match {pattern!r} before {callee}, not one")
    return found[0]


def replace_word(data, address, expected, new):
    text_addr, _size, text_off = text_section(data)
    offset = text_off + address - text_addr
    word = struct.unpack_from("<I", data, offset)[0]
    if word & expected[1] != expected[0]:
        sys.exit(f"patch_dylib: the instruction at {address:#x} is {word:#010x}, not the expected one")
    struct.pack_into("<I", data, offset, new(word))


def main():
    source, target, change = sys.argv[1:4]
    data = bytearray(open(source, "rb").read())
    if change == "code-byte":
        _addr, size, offset = text_section(data)
        data[offset + size // 2] ^= 0x01
    elif change == "resigned":
        resign(data)
    elif change == "msg-dontwait-linux":
        # Every receive (each receiving path may have the call inlined, the
        # flags set well before the call while the receipt is zeroed).
        for address in before_calls(disassembly(source), "_recvfrom", r"mov\s+w3, #128", within=16):
            # movz w3, #0x80 -> movz w3, #0x40
            replace_word(data, address, (0x52801003, 0xFFFFFFFF), lambda w: 0x52800803)
        resign(data)
    elif change == "ai-addr-glibc-offset":
        address = before_call(disassembly(source), "_bind", r"ldr\s+x1, \[x\d+, #32\]")
        # ldr x1, [xN, #32] -> ldr x1, [xN, #24]: the scaled offset 4 becomes 3
        replace_word(data, address, (0xF9401001, 0xFFFFFC1F), lambda w: (w & ~(0xFFF << 10)) | (3 << 10))
        resign(data)
    elif change == "unknown-import":
        for cmd, at in load_commands(data):
            if cmd == 0x80000022:  # LC_DYLD_INFO_ONLY: the lazy binds' offset and size
                lazy_off, lazy_size = struct.unpack_from("<2I", data, at + 32)
                break
        else:
            sys.exit("patch_dylib: no LC_DYLD_INFO_ONLY")
        at = data.find(b"_memchr\0", lazy_off, lazy_off + lazy_size)
        if at < 0:
            sys.exit("patch_dylib: no lazy bind of _memchr")
        data[at:at + 8] = b"_memchx\0"
        resign(data)
    elif change == "chained-fixups":
        for cmd, at in load_commands(data):
            if cmd == 0x80000022:  # LC_DYLD_INFO_ONLY
                struct.pack_into("<I", data, at, 0x80000034)  # LC_DYLD_CHAINED_FIXUPS
                break
        else:
            sys.exit("patch_dylib: no LC_DYLD_INFO_ONLY")
        resign(data)
    elif change == "x86_64":
        struct.pack_into("<I", data, 4, 0x01000007)  # CPU_TYPE_X86_64
        resign(data)
    elif change == "bundle":
        struct.pack_into("<I", data, 12, 8)  # MH_BUNDLE
        resign(data)
    elif change == "no-signature":
        for cmd, at in load_commands(data):
            if cmd == LC_CODE_SIGNATURE:
                struct.pack_into("<I", data, at, 0x31)  # LC_NOTE
                break
    else:
        sys.exit(f"patch_dylib: unknown change {change}")
    open(target, "wb").write(data)


main()
