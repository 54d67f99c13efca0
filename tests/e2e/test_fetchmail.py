#!/usr/bin/env python3
"""fetchmail (Debian's package) collects the demo mailbox through the
bridge into an mbox file, in its three usual modes:

  keep            RETR, messages stay; a second run finds nothing new (UIDL)
  nokeep          TOP n 99999999, then DELE; QUIT moves them all
  fetchall keep   RETR of everything, on every run

Every delivered message must be the stored one apart from the header lines
fetchmail puts in front (Received:) and its line ends (fetchmail hands LF
line ends to the delivery program).

Run: python3 tests/e2e/test_fetchmail.py --bin build/bin
"""

import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from e2e_harness import (  # noqa: E402
    PASSWORD, USER, E2ETestCase, first_difference, lf, main,
    pop3_form, read_text)

FETCHMAIL_TIMEOUT = 90
NO_MAIL = 1  # fetchmail's exit status when there was nothing to collect
HEADER_LINE = re.compile(rb"^(?:[!-9;-~]+:.*|[ \t].*)$")

# The configuration the README recommends (port, mbox path and mode filled
# in). sslproto '' keeps fetchmail from insisting on STLS, which the bridge
# does not offer (it has no TLS).
RC_TEMPLATE = """\
poll {host} service {port} protocol pop3
  user "{user}" password "{password}"
  sslproto ''
  {mode}
  mda "cat >> {mbox}"
"""


class FetchmailTest(E2ETestCase):

    def setUp(self):
        super().setUp()
        self.assertIsNotNone(shutil.which("fetchmail"),
                             "fetchmail not installed: apt-get install fetchmail")
        # The bridge listens on the POP3Port of its settings, as for a user.
        self.stack = self.start_stack(settings_port=True)
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        self.mbox = os.path.join(self.home, "mbox")
        self.runs = 0

    def fetchmail(self, mode, host="127.0.0.1"):
        """One fetchmail run; returns (exit status, its verbose output)."""
        self.runs += 1
        rc = os.path.join(self.home, "fetchmailrc")
        with open(rc, "w") as f:
            f.write(RC_TEMPLATE.format(host=host, port=self.stack.pop3_port,
                                       user=USER,
                                       password=PASSWORD, mode=mode,
                                       mbox=self.mbox))
        os.chmod(rc, 0o600)  # fetchmail refuses a readable rc file
        argv = ["fetchmail", "-f", rc, "--nosyslog",
                "--pidfile", os.path.join(self.home, "fetchmail.pid"),
                "--idfile", os.path.join(self.home, "fetchids"), "-v", "-v"]
        env = dict(os.environ, HOME=self.home, FETCHMAILHOME=self.home,
                   LC_ALL="C")
        log = os.path.join(self.tmp, "fetchmail%d.log" % self.runs)
        with open(log, "wb") as out:
            done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.STDOUT, env=env,
                                  timeout=FETCHMAIL_TIMEOUT)
        text = read_text(log)
        self._report += "---- fetchmail run %d (%s)\n%s\n" % (
            self.runs, mode, text)
        return done.returncode, text

    @staticmethod
    def tail(text):
        return "fetchmail's last lines:\n" + "\n".join(text.splitlines()[-12:])

    @staticmethod
    def commands(text):
        return re.findall(r"^fetchmail: POP3> (.*)$", text, re.M)

    def delivered(self):
        try:
            with open(self.mbox, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def assert_delivered(self, mbox, messages):
        """mbox is the messages in order, each behind header lines that
        fetchmail added."""
        pos = 0
        for message in messages:
            want = lf(pop3_form(message.data))
            found = mbox.find(want, pos)
            if found < 0:
                rest = mbox[pos:]
                start = rest.find(want.split(b"\n", 1)[0])
                if start < 0:
                    self.fail("%s is missing from the mbox; next: %r"
                              % (message.name, rest[:300]))
                self.fail("%s is not in the mbox as stored: %s" % (
                    message.name,
                    first_difference(rest[start:start + len(want)], want)))
            added = mbox[pos:found]
            self.assertTrue(added.startswith(b"Received: "),
                            "%s: added %r" % (message.name, added[:200]))
            for line in added.split(b"\n")[:-1]:
                self.assertRegex(line, HEADER_LINE,
                                 "%s: not a header line in front" % message.name)
            pos = found + len(want)
        self.assertEqual(mbox[pos:], b"", "text after the last message")

    def test_keep_collects_everything_once(self):
        messages = self.stack.messages
        status, text = self.fetchmail("keep")
        self.assertEqual(status, 0, self.tail(text))
        commands = self.commands(text)
        for message in messages:
            self.assertIn("RETR %d" % message.number, commands)
        self.assertEqual(commands[-1:], ["QUIT"])
        self.assert_delivered(self.delivered(), messages)
        self.assertEqual(self.stack.moves(), [])
        self.assertEqual(self.stack.folder_names("inbox"),
                         [m.name for m in messages])
        # The second run knows every UIDL and collects nothing.
        before = self.delivered()
        status, text = self.fetchmail("keep")
        self.assertEqual(status, NO_MAIL, "a second keep run: " + self.tail(text))
        self.assertEqual(self.delivered(), before)
        self.assertEqual(self.stack.moves(), [])

    def test_nokeep_collects_and_deletes(self):
        messages = self.stack.messages
        status, text = self.fetchmail("nokeep")
        self.assertEqual(status, 0, self.tail(text))
        commands = self.commands(text)
        # fetchmail fetches with TOP n 99999999 here: whole messages must
        # come back (checked by the mbox below).
        fetches = [c for c in commands if re.match(r"^(RETR|TOP) ", c)]
        self.assertEqual(len(fetches), len(messages), commands)
        for message in messages:
            self.assertIn("DELE %d" % message.number, commands)
        self.assertEqual(commands[-1:], ["QUIT"])
        self.assert_delivered(self.delivered(), messages)
        moves = self.stack.moves()
        self.assertEqual([r["target"].rsplit("/", 1)[-1] for r in moves],
                         [m.uid for m in messages])
        self.assertEqual({r["status"] for r in moves}, {"201"})
        self.assertEqual(self.stack.folder_names("inbox"), [])
        self.assertEqual(self.stack.folder_names("deleteditems"),
                         [m.name for m in messages])
        self.assertRegex(text, r"POP3< \+OK POP3 server signing off")
        status, text = self.fetchmail("nokeep")
        self.assertEqual(status, NO_MAIL, self.tail(text))

    def test_nokeep_over_ipv6(self):
        """fetchmail polls ::1; the bridge fetches from the service on ::1
        alone and moves every message at QUIT."""
        self.stack = self.start_ipv6_stack(settings_port=True)
        messages = self.stack.messages
        # An IPv6 address is a quoted word in fetchmail's rc file.
        status, text = self.fetchmail("nokeep", host='"::1"')
        self.assertEqual(status, 0, self.tail(text))
        self.assertNotIn("connection failed", text)
        self.assert_delivered(self.delivered(), messages)
        moves = self.stack.moves()
        self.assertEqual([r["target"].rsplit("/", 1)[-1] for r in moves],
                         [m.uid for m in messages])
        self.assertEqual({r["status"] for r in moves}, {"201"})
        self.assertEqual(self.stack.folder_names("inbox"), [])
        self.assertEqual(self.stack.folder_names("deleteditems"),
                         [m.name for m in messages])

    def test_fetchall_keep_collects_everything_every_time(self):
        messages = self.stack.messages
        for run in (1, 2):
            with self.subTest(run=run):
                status, text = self.fetchmail("fetchall keep")
                self.assertEqual(status, 0, self.tail(text))
                fetches = [c for c in self.commands(text)
                           if re.match(r"^(RETR|TOP) ", c)]
                self.assertEqual(len(fetches), len(messages))
        self.assert_delivered(self.delivered(), messages + messages)
        self.assertEqual(self.stack.moves(), [])
        self.assertEqual(self.stack.folder_names("inbox"),
                         [m.name for m in messages])


if __name__ == "__main__":
    main()
