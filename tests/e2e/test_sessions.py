#!/usr/bin/env python3
"""Many POP3 sessions on one bridge: separate accounts stay separate, and
clients served at the same time each get their own messages whole.

Run: python3 tests/e2e/test_sessions.py --bin build/bin
"""

import os
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from e2e_harness import (  # noqa: E402
    MAILDROP_READY, MAKE_DEMO, SIGN_OFF, STEP_TIMEOUT, E2ETestCase, Message,
    Pop3Raw, main, pop3_form, unstuff)

CLIENTS_AT_ONCE = 8
SMALL_LARGE = 300000


class SessionsTest(E2ETestCase):

    def session(self, port, user, password, work):
        """Logs in, runs work(client), signs off."""
        client = Pop3Raw(port)
        try:
            self.assertEqual(client.login(user, password), MAILDROP_READY)
            work(client)
            self.assertEqual(client.command("QUIT"), SIGN_OFF)
            self.assertEqual(client.wait_closed(), b"")
        finally:
            client.close()

    def fetch(self, client, number, message):
        reply = client.command("RETR %d" % number)
        self.assertTrue(reply.startswith("+OK"), reply)
        data, problems = unstuff(client.multiline())
        self.assertEqual(problems, [])
        self.assertSameBytes(data, pop3_form(message.data), message.name)

    def test_accounts_stay_apart(self):
        # A second account with a mailbox of its own (two messages fewer).
        alice = os.path.join(self.tmp, "alice")
        subprocess.run([sys.executable, MAKE_DEMO, alice, "--large-size",
                        str(SMALL_LARGE)], check=True,
                       stdout=subprocess.DEVNULL, timeout=STEP_TIMEOUT)
        for name in ("0002-dot-lines.eml", "0003-chinese-gbk.eml"):
            os.remove(os.path.join(alice, "inbox", name))
        accounts = os.path.join(self.tmp, "accounts")
        with open(accounts, "w") as f:
            f.write("alice alice-pw-2 alice\n")
        stack = self.start_stack(server_args=["--accounts", accounts],
                                 large_size=SMALL_LARGE)
        names = sorted(os.listdir(os.path.join(alice, "inbox")))
        alice_messages = []
        for number, name in enumerate(names, 1):
            with open(os.path.join(alice, "inbox", name), "rb") as f:
                alice_messages.append(Message(number, name, f.read()))

        demo = Pop3Raw(stack.pop3_port)
        self.addCleanup(demo.close)
        self.assertEqual(demo.login(), MAILDROP_READY)

        def alice_work(client):
            self.assertEqual(client.command("STAT"), "+OK %d %d" % (
                len(alice_messages), sum(m.size for m in alice_messages)))
            self.fetch(client, 2, alice_messages[1])
            self.assertTrue(client.command("DELE 2").startswith("+OK"))

        self.session(stack.pop3_port, "alice", "alice-pw-2", alice_work)
        # The demo session, open all the while, sees its own mailbox.
        self.assertEqual(demo.command("STAT"), "+OK %d %d" % (
            len(stack.messages), sum(m.size for m in stack.messages)))
        self.fetch(demo, 2, stack.messages[1])
        self.assertEqual(demo.command("QUIT"), SIGN_OFF)

        trash = os.path.join(alice, "deleteditems")
        self.assertEqual(sorted(n for n in os.listdir(trash)
                                if n.endswith(".eml")),
                         [alice_messages[1].name])
        self.assertEqual(stack.folder_names("deleteditems"), [])
        moves = stack.moves()
        self.assertEqual(len(moves), 1)
        self.assertEqual(moves[0]["user"], "alice")
        self.assertTrue(moves[0]["target"].startswith("/folders/alice/inbox/"))

    def test_clients_at_once(self):
        stack = self.start_stack(large_size=SMALL_LARGE)
        messages = stack.messages
        failures = []

        def work(index):
            # Each client fetches every message, starting at its own one.
            def fetch_all(client):
                for k in range(len(messages)):
                    message = messages[(index + k) % len(messages)]
                    self.fetch(client, message.number, message)
            try:
                self.session(stack.pop3_port, "demo", stack.password,
                             fetch_all)
            except BaseException as e:  # reported after the join
                failures.append("client %d: %s" % (index, e))

        threads = [threading.Thread(target=work, args=(i,), daemon=True)
                   for i in range(CLIENTS_AT_ONCE)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(STEP_TIMEOUT * 3)
        self.assertFalse(any(t.is_alive() for t in threads),
                         "a client is still running")
        self.assertEqual(failures, [])
        stack.wait_sessions_removed(CLIENTS_AT_ONCE)
        self.assertEqual(stack.moves(), [])


if __name__ == "__main__":
    main()
