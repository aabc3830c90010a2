#!/usr/bin/env python3
"""A hostile UNIX-domain sender for the probe's tests: for each line
"COUNT HEX" read from standard input it sends the bytes to the socket at
the path given, with COUNT descriptors of /dev/null passed in one SCM_RIGHTS
message (sendmsg), and answers "sent". The JDK can pass no descriptor."""
import array
import os
import socket
import sys

target = sys.argv[1]
sender = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
sender.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
null = os.open(os.devnull, os.O_RDONLY)
for line in sys.stdin:
    count, _, data = line.strip().partition(" ")
    rights = array.array("i", [null] * int(count))
    sender.sendmsg([bytes.fromhex(data)], [(socket.SOL_SOCKET, socket.SCM_RIGHTS, rights)], 0, target)
    print("sent", flush=True)
