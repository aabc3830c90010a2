#!/usr/bin/env python3
"""Real UNIX-domain datagrams for the capture tests, which the JDK cannot
receive: binds a datagram socket at DIR/listener.sock and, for each line
"MODE HEX" read from standard input, sends the bytes to it from a sender
socket (MODE: "bound" at DIR/sender.sock, "unbound", or "abstract", bound
in Linux's abstract namespace), takes the datagram with recvfrom and writes
"NANOS SENDER_HEX DATAGRAM_HEX" (SENDER_HEX "-" for no address): the time
of receipt and the sender's address as the kernel gave them. With a second
argument, each datagram goes first to the socket at that path too."""
import os
import socket
import sys
import time

directory = sys.argv[1]
also = sys.argv[2] if len(sys.argv) > 2 else None
listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
listener.bind(os.path.join(directory, "listener.sock"))
listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
senders = {"unbound": socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM),
           "bound": socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM),
           "abstract": socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)}
senders["bound"].bind(os.path.join(directory, "sender.sock"))
senders["abstract"].bind(b"\0dgramlink-capture-test-%d" % os.getpid())
for sender in senders.values():
    sender.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)

for line in sys.stdin:
    mode, _, data = line.strip().partition(" ")
    if also:
        senders[mode].sendto(bytes.fromhex(data), also)
    senders[mode].sendto(bytes.fromhex(data), os.path.join(directory, "listener.sock"))
    datagram, address = listener.recvfrom(1 << 20)
    nanos = time.time_ns()
    if isinstance(address, str):
        address = os.fsencode(address)
    print(nanos, address.hex() if address else "-", datagram.hex() or "-", flush=True)
