#!/usr/bin/env python3
"""Writes the seed packets of fuzz_gpperfmon_packet into corpus/gpperfmon_packet/.

Each seed is one datagram as a receive call would take it, little-endian as
on every target: packets of 152 bytes for each check of the decoder, as
tests/support/gpperfmon_bytes.h builds them (bytes outside the fields hold
0xee), and type-4 packets laid out as the sender's structure is on 64-bit
Linux and macOS (352 bytes), from a current sender (ccnt 32 bits) and an
older one (ccnt 16 bits, the two bytes after them zero, no rowsin). Run it
again after changing the list; the files are committed.
"""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent
OUT = HERE / "corpus" / "gpperfmon_packet"

MAGIC = 0x78AB928D
TMID, SSID, CCNT, SEGID, NID, ROWSOUT = 123456, -98765, 70001, 3, 12, 5000000000


def put(data, fields):
    for offset, fmt, value in fields:
        struct.pack_into("<" + fmt, data, offset, value)


def packet(size=152, magic=MAGIC, version=5, type_=4, ccnt=CCNT, rowsout=ROWSOUT):
    data = bytearray([0xEE] * max(size, 152))
    put(data, [(0, "I", magic), (4, "h", version), (6, "h", type_), (8, "i", TMID), (12, "i", SSID),
               (16, "i", ccnt), (20, "h", SEGID), (28, "h", NID), (144, "q", rowsout)])
    return bytes(data[:size])


def sender(ccnt, older=False):
    """352 bytes, zeroed first, then every field of the sender's structure."""
    data = bytearray(352)
    put(data, [(0, "I", MAGIC), (4, "h", 5), (6, "h", 4), (8, "i", TMID), (12, "i", SSID),
               (16, "H", ccnt) if older else (16, "i", ccnt),  # older: 18..19 stay zero
               (20, "h", SEGID), (24, "i", 24680), (28, "h", NID), (96, "B", 2), (104, "Q", 987654321),
               (112, "I", 57), (116, "f", 12.5), (120, "Q", 0x240000000), (128, "Q", 0x1F0000000),
               (136, "Q", 0x30000000), (144, "Q", ROWSOUT), (152, "Q", 0 if older else 6000000007)])
    data[32:50] = b"sdw7-segment-host\0"
    return bytes(data)


SEEDS = {
    "empty": b"",
    "short-151": packet(151),
    "other-byte-order": packet(magic=0x8D92AB78),
    "version-4": packet(version=4),
    "type-0": packet(type_=0),
    "type-2": packet(type_=2),
    "type-11": packet(type_=11),
    "type-ffff": packet(type_=-1),
    "executor-152": packet(),
    "executor-1000": packet(1000),
    "executor-ccnt-minus-1-negative-rowsout": packet(ccnt=-1, rowsout=-(2 ** 63) + 5),
    "sender-352": sender(2147483647),
    "older-sender-352": sender(40000, older=True),
}


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for name, data in SEEDS.items():
        (OUT / name).write_bytes(data)


if __name__ == "__main__":
    main()
