#!/usr/bin/env python3
"""Real POP3 clients through the bridge: curl (which opens with CAPA) and
Python's poplib (the whole dialogue).

Run: python3 tests/e2e/test_clients.py --bin build/bin
"""

import os
import poplib
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from e2e_harness import (  # noqa: E402
    GREETING, MAILDROP_READY, PASSWORD, SIGN_OFF, STEP_TIMEOUT, USER,
    E2ETestCase, login_failed, main, pop3_form, read_text, top_form)

CURL_LOGIN_DENIED = 67  # curl's exit code for a refused log-in


class CurlTest(E2ETestCase):

    def setUp(self):
        super().setUp()
        self.assertIsNotNone(shutil.which("curl"), "curl not installed: apt-get install curl")
        self.stack = self.start_stack()
        self.url = "pop3://127.0.0.1:%d/" % self.stack.pop3_port
        self.runs = 0

    def curl(self, path="", *args, user=USER, password=PASSWORD):
        """curl's output; the exchange is traced to a file of its own."""
        self.runs += 1
        trace = os.path.join(self.tmp, "curl%d.trace" % self.runs)
        argv = ["curl", "-s", "--max-time", str(STEP_TIMEOUT),
                "--trace-ascii", trace, self.url + path,
                "-u", "%s:%s" % (user, password)] + list(args)
        done = subprocess.run(argv, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=STEP_TIMEOUT + 10)
        with open(trace, "rb") as f:
            text = f.read().decode("latin-1")
        self._report += "---- %s\n%s\n" % (" ".join(argv), read_text(trace))
        return done, text

    @staticmethod
    def records(trace, direction):
        """The data of curl's trace records of one direction ("=>" sent,
        "<=" received), one text a record (long lines are wrapped in the
        trace; the pieces are joined again)."""
        out = []
        current = None
        for line in trace.splitlines():
            if line[:3] in ("== ", "=> ", "<= "):
                current = [] if line.startswith(direction + " ") else None
                if current is not None:
                    out.append(current)
            elif current is not None and ": " in line:
                current.append(line.split(": ", 1)[1])
        return ["".join(parts) for parts in out]

    def sent(self, trace):
        """The commands curl sent, in order."""
        return [text.strip() for text in self.records(trace, "=>")]

    def test_retr_of_each_message(self):
        for message in self.stack.messages:
            with self.subTest(message=message.name):
                done, trace = self.curl(str(message.number))
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertSameBytes(done.stdout, pop3_form(message.data),
                                     "curl's copy of " + message.name)
                commands = self.sent(trace)
                self.assertEqual(commands[:1], ["CAPA"])
                self.assertIn("USER demo", commands)
                self.assertIn("RETR %d" % message.number, commands)

    def test_list(self):
        done, _ = self.curl()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, b"".join(
            b"%d %d\r\n" % (m.number, m.size) for m in self.stack.messages))

    def test_uidl(self):
        done, _ = self.curl("", "-X", "UIDL")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, b"".join(
            b"%d %s\r\n" % (m.number, m.uid.encode())
            for m in self.stack.messages))

    def test_top(self):
        for message in self.stack.messages[:4]:
            for lines in (0, 2):
                with self.subTest(message=message.name, lines=lines):
                    done, _ = self.curl("", "-X", "TOP %d %d"
                                        % (message.number, lines))
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertSameBytes(done.stdout,
                                         top_form(message.data, lines),
                                         "TOP %d %d" % (message.number, lines))

    def test_retr_over_ipv6(self):
        """curl reaches the bridge at [::1], and the bridge the service at
        [::1] alone: the listing, and every message byte for byte."""
        self.stack = self.start_ipv6_stack()
        self.url = "pop3://[::1]:%d/" % self.stack.pop3_port
        for message in self.stack.messages:
            with self.subTest(message=message.name):
                done, _ = self.curl(str(message.number))
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertSameBytes(done.stdout, pop3_form(message.data),
                                     "curl's copy of " + message.name)
        # curl ends without QUIT, so nothing it deletes is moved: the
        # deletions over IPv6 are poplib's and fetchmail's.
        done, _ = self.curl()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, b"".join(
            b"%d %d\r\n" % (m.number, m.size) for m in self.stack.messages))

    def test_wrong_password(self):
        done, trace = self.curl("1", password="not-the-password")
        self.assertEqual(done.returncode, CURL_LOGIN_DENIED, done.stderr)
        received = self.records(trace, "<=")
        self.assertTrue(any(login_failed(USER) in r for r in received),
                        received)
        self.assertEqual(done.stdout, b"")
        self.assertEqual(self.stack.moves(), [])


class PoplibTest(E2ETestCase):

    def open(self, stack, host="127.0.0.1"):
        pop = poplib.POP3(host, stack.pop3_port, timeout=STEP_TIMEOUT)
        self.addCleanup(pop.close)
        return pop

    def test_whole_dialogue(self):
        stack = self.start_stack()
        messages = stack.messages
        pop = self.open(stack)
        self.assertEqual(pop.getwelcome(), GREETING.encode())
        # poplib reports any CAPA refusal with a text of its own.
        with self.assertRaises(poplib.error_proto):
            pop.capa()
        self.assertTrue(pop.user(USER).startswith(b"+OK"))
        self.assertEqual(pop.pass_(PASSWORD), MAILDROP_READY.encode())

        self.assertEqual(pop.stat(),
                         (len(messages), sum(m.size for m in messages)))
        _, listing, _ = pop.list()
        self.assertEqual(listing, [b"%d %d" % (m.number, m.size)
                                   for m in messages])
        _, uids, _ = pop.uidl()
        self.assertEqual(uids, [b"%d %s" % (m.number, m.uid.encode())
                                for m in messages])
        self.assertEqual(pop.uidl(3),
                         b"+OK 3 %s" % messages[2].uid.encode())

        for number, lines in ((1, 0), (2, 4), (4, 1)):
            _, got, _ = pop.top(number, lines)
            self.assertSameBytes(b"".join(line + b"\r\n" for line in got),
                                 top_form(messages[number - 1].data, lines),
                                 "top(%d, %d)" % (number, lines))
        for message in messages:
            response, got, _ = pop.retr(message.number)
            self.assertTrue(response.startswith(b"+OK"), response)
            self.assertSameBytes(b"".join(line + b"\r\n" for line in got),
                                 pop3_form(message.data),
                                 "retr(%d)" % message.number)

        self.assertTrue(pop.dele(1).startswith(b"+OK"))
        self.assertTrue(pop.dele(4).startswith(b"+OK"))
        self.assertEqual(pop.stat()[0], len(messages) - 2)
        self.assertEqual(pop.quit(), SIGN_OFF.encode())

        moved = [messages[0], messages[3]]
        self.assertEqual([r["target"].rsplit("/", 1)[-1]
                          for r in stack.moves()], [m.uid for m in moved])
        self.assertEqual(stack.folder_names("deleteditems"),
                         [m.name for m in moved])
        self.assertEqual(stack.folder_names("inbox"),
                         [m.name for m in messages if m not in moved])

    def test_dialogue_over_ipv6(self):
        """poplib on ::1, the service on ::1: log-in, every message, two
        deletions moved at QUIT."""
        stack = self.start_ipv6_stack()
        messages = stack.messages
        pop = self.open(stack, "::1")
        self.assertEqual(pop.getwelcome(), GREETING.encode())
        pop.user(USER)
        self.assertEqual(pop.pass_(PASSWORD), MAILDROP_READY.encode())
        self.assertEqual(pop.stat(),
                         (len(messages), sum(m.size for m in messages)))
        for message in messages:
            _, got, _ = pop.retr(message.number)
            self.assertSameBytes(b"".join(line + b"\r\n" for line in got),
                                 pop3_form(message.data),
                                 "retr(%d)" % message.number)
        self.assertTrue(pop.dele(2).startswith(b"+OK"))
        self.assertTrue(pop.dele(3).startswith(b"+OK"))
        self.assertEqual(pop.quit(), SIGN_OFF.encode())
        moved = [messages[1], messages[2]]
        moves = stack.moves()
        self.assertEqual([r["target"].rsplit("/", 1)[-1] for r in moves],
                         [m.uid for m in moved])
        self.assertEqual({r["status"] for r in moves}, {"201"})
        # The service named itself by the bracketed host of the requests.
        for r in moves:
            self.assertTrue(r["dest"].startswith(
                "http://[::1]:%d/" % stack.http_port), r)
        self.assertEqual(stack.folder_names("deleteditems"),
                         [m.name for m in moved])

    def test_wrong_password(self):
        stack = self.start_stack(large_size=100000)
        pop = self.open(stack)
        pop.user(USER)
        with self.assertRaises(poplib.error_proto) as caught:
            pop.pass_("not-the-password")
        self.assertEqual(caught.exception.args[0],
                         login_failed(USER).encode())
        # The bridge closed the connection after the reply.
        self.assertEqual(pop.file.read(1), b"")


if __name__ == "__main__":
    main()
