#!/usr/bin/env python3
"""The bridge against a strict real server: Apache from Debian with Digest
checked as careful sites check it (AuthDigestNcCheck On, so the nonce
count must be the next one and the opaque must come back; and
AuthDigestNonceLifetime 2, so nonces go stale during the session), serving
the sample mailbox as a CGI program on a port other than 80 whose links
are built from the Host line it receives (tests/peers/apache.sh, /mail/).

One POP3 session logs in, lists, retrieves 20 messages (the nonce count
passes 16), waits until its nonce has gone stale, retrieves again, deletes
a message and signs off; every message arrives byte for byte, the deleted
one is in the deleted-items folder, and Apache logs no complaint about
nonce counts or hashes.

Run: python3 tests/e2e/test_strict_apache.py --bin build/bin
"""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from e2e_harness import (  # noqa: E402
    MAILDROP_READY, ROOT, SIGN_OFF, STEP_TIMEOUT, E2ETestCase, Message,
    Pop3Raw, Stack, main, pop3_form, read_text, top_form, unstuff, wait_for)

APACHE_SH = os.path.join(ROOT, "tests", "peers", "apache.sh")
APACHE_START_TIMEOUT = 60
APACHE_USER, APACHE_PASSWORD = "alice", "secret pw"
NONCE_LIFETIME = 2  # AuthDigestNonceLifetime of /mail/, in seconds
MESSAGES = 22
# What mod_auth_digest logs when it refuses an answer: a wrong or missing
# opaque ("hash is not"), a count that is not the next one, or one it
# cannot read.
COMPLAINTS = re.compile(r"nonce|hash is not|replay|nonce-count|invalid nc|"
                        r"auth_digest", re.I)


def message_bytes(number):
    """A message of its own shape: dot-stuffing, 8-bit text, long lines,
    a large body, a message without a final line end."""
    head = ("From: bob@example.com\r\nTo: alice@example.com\r\n"
            "Subject: strict %d\r\nMessage-ID: <strict-%d@example.com>\r\n"
            "\r\n" % (number, number)).encode("ascii")
    kind = number % 5
    if kind == 0:
        body = b".starts with a dot\r\n..two dots\r\n.\r\nend\r\n"
    elif kind == 1:
        body = "Grüße, 你好 — %d\r\n".encode("utf-8") % number * 40
    elif kind == 2:
        body = (b"x" * 997 + b"\r\n") * 300  # about 300 kB
    elif kind == 3:
        body = b"no final line end"
    else:
        body = b"line\n" * 50  # bare LF, as some stores keep it
    return head + body


def small_message_bytes(number):
    """A short message of a few body lines, as most mail is."""
    return ("From: bob@example.com\r\nTo: alice@example.com\r\n"
            "Subject: small %d\r\nMessage-ID: <small-%d@example.com>\r\n"
            "\r\n" % (number, number)).encode("ascii") + b"".join(
                b"line %d of message %d\r\n" % (line, number)
                for line in range(1, 41))


class ApacheStack(Stack):
    """The bridge in front of Apache's /mail/ instead of the sample
    service."""

    def __init__(self, folder, make_message=message_bytes, count=MESSAGES,
                 **kwargs):
        super().__init__(folder, **kwargs)
        self.make_message = make_message
        self.count = count

    def start(self):
        self.apache_dir = os.path.join(self.folder, "apache")
        inbox = os.path.join(self.apache_dir, "mailbox", "inbox")
        os.makedirs(inbox)
        for folder in ("deleteditems", "sentitems"):
            os.makedirs(os.path.join(self.apache_dir, "mailbox", folder))
        self.messages = []
        for number in range(1, self.count + 1):
            name = "%04d-strict.eml" % number
            data = self.make_message(number)
            with open(os.path.join(inbox, name), "wb") as f:
                f.write(data)
            self.messages.append(Message(number, name, data))
        done = subprocess.run(["sh", APACHE_SH, "start", self.apache_dir,
                               "auto"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE,
                              timeout=APACHE_START_TIMEOUT)
        if done.returncode != 0:
            raise AssertionError("Apache did not start: %s"
                                 % done.stderr.decode())
        self.apache_started = True
        self.http_port = int(done.stdout.split()[-1])
        assert self.http_port != 80
        self.mailbox = os.path.join(self.apache_dir, "mailbox")
        self._start_bridge({"HttpServer":
                            "http://127.0.0.1:%d/mail/svcs/hotmail/"
                            "httpmail.asp" % self.http_port}, False)

    def stop(self):
        status = super().stop()
        if getattr(self, "apache_started", False):
            subprocess.run(["sh", APACHE_SH, "stop", self.apache_dir],
                           stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL,
                           timeout=APACHE_START_TIMEOUT)
            self.apache_started = False
        return status

    def error_log(self):
        return read_text(os.path.join(self.apache_dir, "logs", "error.log"))

    def access_log(self):
        return read_text(os.path.join(self.apache_dir, "logs",
                                      "access.log"))

    def keepalive_log(self):
        """(requests before it on its connection, request line) per
        request; 0 opens a connection."""
        entries = []
        for line in read_text(os.path.join(self.apache_dir, "logs",
                                           "keepalive.log")).splitlines():
            count, _, request = line.partition(" ")
            entries.append((int(count), request.strip('"')))
        return entries

    def output(self):
        return (super().output() + "\n---- Apache error log\n"
                + self.error_log() + "\n---- Apache access log\n"
                + self.access_log())


class StrictApacheTest(E2ETestCase):

    def start_apache_stack(self, **kwargs):
        folder = os.path.join(self.tmp, "stack%d" % len(self.stacks))
        os.makedirs(folder)
        os.chmod(folder, 0o755)  # Apache serves as www-data
        stack = ApacheStack(folder, password=APACHE_PASSWORD, **kwargs)
        self.stacks.append(stack)
        stack.start()
        return stack

    def retrieve(self, client, message):
        reply = client.command("RETR %d" % message.number)
        self.assertEqual(reply, "+OK %d octets" % message.size)
        data, problems = unstuff(client.multiline())
        self.assertEqual(problems, [])
        self.assertSameBytes(data, pop3_form(message.data), message.name)

    def test_session_through_stale_nonces_and_past_count_16(self):
        stack = self.start_apache_stack()
        messages = stack.messages
        client = Pop3Raw(stack.pop3_port)
        self.addCleanup(client.close)
        self.assertEqual(client.login(APACHE_USER, APACHE_PASSWORD),
                         MAILDROP_READY)
        self.assertEqual(client.command("STAT"), "+OK %d %d" % (
            len(messages), sum(m.size for m in messages)))
        self.assertEqual(client.command("LIST"),
                         "+OK %d messages (%d octets)" % (
                             len(messages), sum(m.size for m in messages)))
        listing = client.multiline().decode("ascii").splitlines()
        self.assertEqual(listing, ["%d %d" % (m.number, m.size)
                                   for m in messages])
        for message in messages[:20]:
            self.retrieve(client, message)

        # Past the nonce's lifetime: the next request meets a stale nonce,
        # and the answer to the new one must count from 1 again.
        requests_before = len(stack.access_log().splitlines())
        stale_at = time.monotonic() + NONCE_LIFETIME + 1
        wait_for(lambda: time.monotonic() > stale_at, NONCE_LIFETIME + 5,
                 "the nonce to go stale")
        self.retrieve(client, messages[20])
        self.retrieve(client, messages[0])
        self.assertEqual(client.command("DELE 2"), "+OK message 2 deleted")
        self.assertEqual(client.command("QUIT"), SIGN_OFF)
        self.assertEqual(client.wait_closed(), b"")
        stack.wait_sessions_removed(1)

        # The message moved, byte for byte; the others stayed.
        deleted = os.path.join(stack.mailbox, "deleteditems")
        self.assertEqual(os.listdir(deleted), [messages[1].name])
        with open(os.path.join(deleted, messages[1].name), "rb") as f:
            self.assertSameBytes(f.read(), messages[1].data, "moved message")
        self.assertEqual(sorted(os.listdir(os.path.join(stack.mailbox,
                                                        "inbox"))),
                         sorted(m.name for m in messages if m.number != 2))

        # Apache logs a request once its answer is out: the MOVE's line may
        # come a moment after the sign-off.
        wait_for(lambda: '"MOVE ' in stack.access_log(), STEP_TIMEOUT,
                 "the MOVE in Apache's access log")
        lines = stack.access_log().splitlines()
        statuses = [line.rsplit(" ", 2)[-2] for line in lines]
        # The folder list and the inbox were reached through the links of
        # the answers, which the application builds from the Host line: they
        # name Apache's port only because the bridge's Host line did.
        for target in ("/mail/folders/alice/", "/mail/folders/alice/inbox/"):
            self.assertIn('alice "PROPFIND %s HTTP/1.1" 207' % target,
                          "\n".join(lines))
        # Each answer to a challenge was taken: the request after a 401 got
        # its answer, never a second 401.
        for before, after in zip(statuses, statuses[1:]):
            self.assertFalse(before == "401" and after == "401",
                             "\n".join(lines))
        # One nonce carried more than 16 answers: counts 0000000a to
        # 00000010 and on were read as the client meant them.
        run, longest = 0, 0
        for status in statuses:
            run = 0 if status == "401" else run + 1
            longest = max(longest, run)
        self.assertGreater(longest, 16, "\n".join(lines))
        # After the wait the nonce was stale, and the client went on with
        # the new one.
        self.assertIn("401", statuses[requests_before:],
                      "no stale nonce was met after the wait")
        self.assertEqual(statuses[-1], "201")
        complaints = [line for line in stack.error_log().splitlines()
                      if COMPLAINTS.search(line)]
        self.assertEqual(complaints, [])


    def test_tops_of_small_messages_share_a_connection(self):
        """What mail clients do first: TOP of every message. Each answer's
        rest is read out behind the reply, so the TOPs go over the log-in's
        connection instead of one connection each."""
        stack = self.start_apache_stack(make_message=small_message_bytes,
                                        count=10)
        client = Pop3Raw(stack.pop3_port)
        self.addCleanup(client.close)
        self.assertEqual(client.login(APACHE_USER, APACHE_PASSWORD),
                         MAILDROP_READY)
        for message in stack.messages:
            lines = message.number % 3
            self.assertEqual(client.command("TOP %d %d" % (message.number,
                                                           lines)), "+OK")
            self.assertSameBytes(client.multiline() + b".\r\n",
                                 top_form(message.data, lines) + b".\r\n",
                                 "TOP of " + message.name)
        self.retrieve(client, stack.messages[0])
        self.assertEqual(client.command("QUIT"), SIGN_OFF)
        self.assertEqual(client.wait_closed(), b"")
        stack.wait_sessions_removed(1)
        # The bridge's requests (apache.sh's probe of its start comes first).
        def bridge_requests():
            return [(count, r) for count, r in stack.keepalive_log()
                    if " /mail/" in r]
        wait_for(lambda: len([r for _, r in bridge_requests()
                              if r.startswith("GET ")]) >= 11,
                 STEP_TIMEOUT, "the GETs in Apache's log")
        entries = bridge_requests()
        gets = [r for _, r in entries if r.startswith("GET ")]
        self.assertEqual(len(gets), 11, entries)
        # A connection that stood idle past Apache's keep-alive time-out
        # would be another one; the session here never waits that long.
        connections = sum(1 for count, _ in entries if count == 0)
        self.assertEqual(connections, 1, entries)


if __name__ == "__main__":
    main()
