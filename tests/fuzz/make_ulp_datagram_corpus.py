#!/usr/bin/env python3
"""Writes the seed datagrams of fuzz_ulp_datagram into corpus/ulp_datagram/.

Each seed is one datagram as a receive call would take it: valid ones of
each kind of the payload rule, and broken ones of each kind the decoder
rejects. Run it again after changing the list; the files are committed.
"""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent
OUT = HERE / "corpus" / "ulp_datagram"


def filler(offset):
    return (offset * 7 + 3) & 0xFF


def datagram(size, signature, count, sequence, header=None):
    data = bytearray(filler(i) for i in range(size))
    sig = signature + b"\0" if len(signature) < 56 else signature
    data[0:len(sig)] = sig[:size]
    tail = struct.pack("<II", count, sequence)
    data[56:64] = tail[: max(0, min(8, size - 56))]
    if header is not None and size >= 72:
        data[64:72] = struct.pack("<HHI", *header)
    return bytes(data[:size])


SEEDS = {
    "valid_single_length_10": datagram(100, b"ULP", 1, 1, (3, 4, 10)),
    "valid_single_length_0": datagram(72, b"ULP", 1, 1, (3, 4, 0)),
    "valid_first_of_three": datagram(172, b"ULP", 3, 1, (1, 2, 5)),
    "valid_first_length_max": datagram(80, b"ULP", 2, 1, (0xFFFF, 0xFFFF, 0xFFFFFFFF)),
    "valid_later": datagram(164, b"ULP", 3, 2),
    "valid_later_empty": datagram(64, b"ULP", 2, 2),
    "valid_sequence_high_bit": datagram(70, b"ULP", 2, 0x80000000),
    "valid_signature_multibyte": datagram(90, "\u00e9\u20ac".encode() + b"\xc0\x80" + b"\xed\xa0\xbd\xed\xb8\x80", 2, 2),
    "broken_empty": b"",
    "broken_short": datagram(63, b"ULP", 2, 2),
    "broken_no_zero_in_signature": datagram(100, b"S" * 56, 2, 2),
    "broken_overlong_signature": datagram(100, b"ab\xc0\xaf", 2, 2),
    "broken_four_byte_signature": datagram(100, b"\xf0\x9f\x98\x80", 2, 2),
    "broken_count_0": datagram(100, b"ULP", 0, 1, (1, 1, 1)),
    "broken_sequence_0": datagram(100, b"ULP", 2, 0),
    "broken_single_sequence_2": datagram(100, b"ULP", 1, 2),
    "broken_first_without_packet_header": datagram(71, b"ULP", 1, 1),
    "broken_length_past_end": datagram(100, b"ULP", 1, 1, (1, 1, 29)),
}


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for name, data in SEEDS.items():
        (OUT / name).write_bytes(data)


if __name__ == "__main__":
    main()
