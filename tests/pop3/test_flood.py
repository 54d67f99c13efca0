"""The headless bridge against POP3 clients that send without reading.

A client sends 10 MiB, complete lines or random octets, and reads nothing.
The bridge answers what the system's buffers take; once its replies back up
it stops reading from the client, and the system's window then stops the
client. Its resident memory stays where it was, and a client that behaves is
served meanwhile. Once the flooding client reads, the rest of its flood goes
through and every line is answered.

Only 127.0.0.1; every wait has a deadline.
"""

import os
import random
import select
import socket
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import e2e_harness as h  # noqa: E402

# An address-sanitizer build holds freed memory back for a while (its
# quarantine, up to 256 MB): that memory is the sanitizer's, not the bridge's,
# so the bridge runs without it here.
os.environ["ASAN_OPTIONS"] = ":".join(filter(None, [
    os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=0",
    "thread_local_quarantine_size_kb=0"]))

FLOOD_BYTES = 10 << 20
LINE = b"NOOP " + b"x" * 293 + b"\r\n"  # 300 octets
SHORT_LINE = b"NOOP\r\n"
WANTED = b"-ERR USER or PASS wanted\r\n"
DEADLINE = 60  # seconds for a whole flood
# The client's receive buffer, set before it connects: the replies back up
# after this much (the bridge's own send buffer grows by itself).
CLIENT_RECEIVE_BUFFER = 16 << 10


def flood_of_random_octets():
    # Without Q and U no line can be QUIT or USER: every line is refused.
    data = bytearray(random.Random(1939).randbytes(FLOOD_BYTES))
    return bytes(data.translate(bytes.maketrans(b"QqUu", b"xxxx")))


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for %d" % pid)


class Flooder:
    def __init__(self, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF,
                             CLIENT_RECEIVE_BUFFER)
        self.sock.settimeout(h.STEP_TIMEOUT)
        self.sock.connect(("127.0.0.1", port))
        self.sock.setblocking(False)
        self.sent = 0
        self.received = bytearray()

    def send_some(self, data):
        """Sends what the system takes now; False once it takes nothing."""
        moved = False
        while self.sent < len(data):
            try:
                n = self.sock.send(data[self.sent:self.sent + (256 << 10)])
            except BlockingIOError:
                break
            self.sent += n
            moved = True
        return moved

    def read_some(self):
        while True:
            try:
                got = self.sock.recv(1 << 16)
            except BlockingIOError:
                return True
            if not got:
                return False
            self.received += got

    def close(self):
        self.sock.close()


class FloodTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="pop3-flood-")
        self.stack = h.Stack(self.tmp.name)
        self.stack.start()
        self.addCleanup(self.tmp.cleanup)
        self.addCleanup(self.stack.stop)
        self.pid = self.stack.bridge.popen.pid

    def serve_one_normal_client(self):
        client = h.Pop3Raw(self.stack.pop3_port)
        try:
            self.assertEqual(client.reply(), h.GREETING)
            self.assertEqual(client.command("USER demo"),
                             "+OK Password need for demo")
            self.assertEqual(client.command("QUIT"), h.SIGN_OFF)
        finally:
            client.close()

    def flood(self, data, each_line=None, must_hold=False):
        before = resident_kib(self.pid)
        flooder = Flooder(self.stack.pop3_port)
        self.addCleanup(flooder.close)
        # Without reading: until the system takes no more for a while (the
        # bridge reads no more), with the memory sampled on the way.
        deadline = time.monotonic() + DEADLINE
        most = before
        quiet = 0
        while flooder.sent < len(data) and quiet < 50:
            self.assertLess(time.monotonic(), deadline, "flood too slow")
            if flooder.send_some(data):
                quiet = 0
            else:
                quiet += 1
                select.select([], [flooder.sock], [], 0.01)
            most = max(most, resident_kib(self.pid))
        # The system's buffers may take the whole flood's replies: then the
        # bridge answers all of it unread, which is no growth of its own.
        held_at = flooder.sent
        if must_hold:
            self.assertLess(held_at, len(data),
                            "the bridge took the whole flood unread")
        # Still open, and another client is served meanwhile.
        self.serve_one_normal_client()
        most = max(most, resident_kib(self.pid))
        # Now the client reads: the rest goes through, then QUIT, and the
        # bridge signs off and closes.
        rest = data + b"\r\nQUIT\r\n"
        while True:
            self.assertLess(time.monotonic(), deadline, "flood too slow")
            if not flooder.read_some():
                break
            flooder.send_some(rest)
            select.select([flooder.sock], [], [], 0.01)
            most = max(most, resident_kib(self.pid))
        self.assertEqual(flooder.sent, len(rest), "the bridge closed early")
        greeting = h.GREETING.encode() + b"\r\n"
        self.assertTrue(flooder.received.startswith(greeting))
        replies = bytes(flooder.received[len(greeting):])
        self.assertTrue(replies.endswith(h.SIGN_OFF.encode() + b"\r\n"))
        body = replies[:-len(h.SIGN_OFF) - 2]
        for line in body.split(b"\r\n")[:-1]:
            self.assertTrue(line.startswith(b"-ERR "), line[:80])
        if each_line is not None:
            self.assertEqual(body, WANTED * (len(data) // len(each_line))
                             + (h.UNSUPPORTED + "\r\n").encode())
        grown = most - before
        print("%d of %d bytes taken unread; resident %d KiB, at most %d KiB"
              " grown" % (held_at, len(data), before, grown))
        self.assertLess(grown, 8 * 1024, "KiB grown")

    def test_flood_of_lines(self):
        self.flood(LINE * (FLOOD_BYTES // len(LINE)), LINE)

    def test_flood_of_random_octets(self):
        self.flood(flood_of_random_octets())

    def test_flood_of_short_lines(self):
        # The replies are four times the flood: more than the system's
        # buffers take, so the bridge must stop reading.
        self.flood(SHORT_LINE * (FLOOD_BYTES // len(SHORT_LINE)), SHORT_LINE,
                   must_hold=True)


if __name__ == "__main__":
    h.main()
