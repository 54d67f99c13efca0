#!/usr/bin/env python3
"""A free TCP port of 127.0.0.1 for a server that must be told its port
before it starts (Apache, squid, a POP3Port in a settings file).

Usage: python3 tests/common/free_port.py      (prints the port)
   or: from free_port import free_port

The port is taken from below the kernel's ephemeral range. Outgoing
connections and port-0 listeners get their ports from that range, so on a
busy machine one of them can land on a port of it between this check and the
server's own bind: the server then fails with "Address already in use", or a
client reaches another program's server on that port. A port below the range
is only ever taken by a program that asks for that very number.
"""

import random
import socket
import sys

# The lowest port handed out: above the fixed ports of common services.
LOWEST = 10000
ATTEMPTS = 500


def ephemeral_range():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(n) for n in f.read().split()[:2])
            return low, high
    except (OSError, ValueError):
        return 32768, 60999


def is_free(port, host="127.0.0.1"):
    with socket.socket() as s:
        try:
            s.bind((host, port))
        except OSError:
            return False
    return True


def free_port(host="127.0.0.1"):
    low, high = ephemeral_range()
    # The widest stretch of ports outside the ephemeral range.
    first, last = (LOWEST, low - 1) if low - LOWEST >= 65535 - high else (high + 1, 65535)
    if last - first < 1000:  # an unusual range: let the kernel choose
        with socket.socket() as s:
            s.bind((host, 0))
            return s.getsockname()[1]
    for _ in range(ATTEMPTS):
        port = random.randint(first, last)
        if is_free(port, host):
            return port
    raise RuntimeError("no free port between %d and %d" % (first, last))


if __name__ == "__main__":
    try:
        print(free_port())
    except RuntimeError as e:
        sys.exit("free_port.py: %s" % e)
