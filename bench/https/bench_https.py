#!/usr/bin/env python3
"""A large message over HTTPS: RETR through the bridge against curl.

Builds the HTTPS stack of tests/e2e/test_https.py (test CA and certificates
from tests/peers/make_certs.sh, the sample service with a message of
--size bytes, Apache with mod_ssl before it, the headless bridge trusting
the test CA), then, --rounds times each, fetches the message
  - with curl, over HTTPS from Apache (Digest, the test CA), body to
    /dev/null, and
  - with a POP3 RETR through the bridge (which GETs it over HTTPS from the
    same Apache), read to the terminator line;
and prints the best time of each, the rates and their ratio (curl's best
time over the bridge's). Passes or fails nothing.

  python3 bench/https/bench_https.py --bin build/bin [--size BYTES] [--rounds N]
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import e2e_harness  # noqa: E402
from e2e_harness import PASSWORD, USER, Stack, free_port  # noqa: E402

PEERS = os.path.join(ROOT, "tests", "peers")
TIMEOUT = 600


def retr_seconds(port, number, size):
    sock = socket.create_connection(("127.0.0.1", port), TIMEOUT)
    sock.settimeout(TIMEOUT)
    buf = b""

    def line():
        nonlocal buf
        while b"\r\n" not in buf:
            data = sock.recv(65536)
            if not data:
                raise RuntimeError("the bridge closed the connection")
            buf += data
        cut = buf.index(b"\r\n") + 2
        text, buf = buf[:cut], buf[cut:]
        return text.decode("latin-1")

    def command(text):
        sock.sendall(text.encode() + b"\r\n")
        return line()

    line()  # greeting
    command("USER " + USER)
    answer = command("PASS " + PASSWORD)
    if not answer.startswith("+OK"):
        raise RuntimeError("log-in failed: " + answer)
    start = time.monotonic()
    sock.sendall(b"RETR %d\r\n" % number)
    total = len(buf)
    tail = buf[-5:]
    while tail != b"\r\n.\r\n":
        piece = sock.recv(1 << 20)
        if not piece:
            raise RuntimeError("the bridge closed the connection mid-RETR")
        total += len(piece)
        tail = (tail + piece)[-5:]
    seconds = time.monotonic() - start
    sock.sendall(b"QUIT\r\n")
    sock.close()
    if total < size:
        raise RuntimeError("RETR brought %d bytes for %d" % (total, size))
    return seconds


def curl_seconds(url, ca_file, size):
    done = subprocess.run(
        ["curl", "-s", "-o", "/dev/null", "--noproxy", "*", "--cacert", ca_file,
         "--digest", "-u", "%s:%s" % (USER, PASSWORD), "-w",
         "%{http_code} %{size_download} %{time_total}", url],
        stdout=subprocess.PIPE, check=True, timeout=TIMEOUT)
    code, got, seconds = done.stdout.decode().split()
    if code != "200" or int(got) < size:
        raise RuntimeError("curl: status %s, %s bytes" % (code, got))
    return float(seconds)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--size", type=int, default=100 * 1024 * 1024)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    e2e_harness.BIN_DIR = args.bin

    tmp = tempfile.mkdtemp(prefix="bench-https-")
    os.chmod(tmp, 0o755)
    certs = os.path.join(tmp, "certs")
    apache_dir = os.path.join(tmp, "apache")
    stack = None
    try:
        subprocess.run(["sh", os.path.join(PEERS, "make_certs.sh"), certs],
                       check=True, timeout=TIMEOUT)
        ca_file = os.path.join(certs, "ca.crt")
        port = free_port()
        base = "https://localhost:%d" % port
        folder = os.path.join(tmp, "stack")
        os.makedirs(folder)
        stack = Stack(folder, server_args=["--public-url", base],
                      settings={"HttpServer": base + "/svcs/hotmail/httpmail.asp",
                                "TrustedCAFile": ca_file},
                      large_size=args.size)
        stack.start()
        subprocess.run(["sh", os.path.join(PEERS, "apache_https.sh"), "start",
                        apache_dir, str(stack.http_port), certs,
                        "%d,,,," % port],
                       check=True, stdout=subprocess.DEVNULL, timeout=TIMEOUT)
        large = max(stack.messages, key=lambda m: m.size)
        url = base + "/folders/%s/inbox/%s" % (USER, large.uid)

        curl = min(curl_seconds(url, ca_file, large.size)
                   for _ in range(args.rounds))
        bridge = min(retr_seconds(stack.pop3_port, large.number, large.size)
                     for _ in range(args.rounds))
        mb = large.size / (1024 * 1024)
        print("https %d MB: curl %.3f s (%.1f MB/s), bridge RETR %.3f s "
              "(%.1f MB/s), ratio %.2f (best of %d)"
              % (mb, curl, mb / curl, bridge, mb / bridge, curl / bridge,
                 args.rounds))
    finally:
        subprocess.run(["sh", os.path.join(PEERS, "apache_https.sh"), "stop",
                        apache_dir], timeout=TIMEOUT)
        if stack is not None:
            stack.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
