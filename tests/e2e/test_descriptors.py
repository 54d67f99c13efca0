#!/usr/bin/env python3
"""The bridge out of descriptors: started as under `ulimit -n 64`, it serves
as many sessions as the limit allows, refuses every connection beyond them
at once (one "-ERR" line saying the server is busy instead of the greeting,
then closed, with a log line), and keeps serving the
sessions it already runs, whole messages included. Once sessions end, new
connections are served again.

Run: python3 tests/e2e/test_descriptors.py --bin build/bin
"""

import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from e2e_harness import (  # noqa: E402
    GREETING, MAILDROP_READY, SIGN_OFF, STEP_TIMEOUT, E2ETestCase, Pop3Error,
    Pop3Raw, main, pop3_form, read_text, unstuff, wait_for)

OPEN_FILES = 64
MAX_CLIENTS = 40  # far beyond what 64 descriptors hold
REFUSED_WITHIN_S = 5.0
REFUSAL_LOG = "POP3 Server: connection refused: no descriptors for another session"
BUSY = "-ERR Server busy, try again later"


class DescriptorsTest(E2ETestCase):

    def fetch(self, client, message):
        reply = client.command("RETR %d" % message.number)
        self.assertTrue(reply.startswith("+OK"), reply)
        data, problems = unstuff(client.multiline())
        self.assertEqual(problems, [])
        self.assertSameBytes(data, pop3_form(message.data), message.name)

    def test_connections_beyond_the_limit_are_refused_and_running_ones_served(self):
        stack = self.start_stack(open_files=OPEN_FILES)
        log = lambda: read_text(stack.bridge.stderr_path)  # noqa: E731
        wait_for(lambda: "Open files: soft limit" in log(), STEP_TIMEOUT,
                 "the open-file limits in the log")
        self.assertIn("Open files: soft limit %d, hard limit %d; soft limit now %d"
                      % (OPEN_FILES, OPEN_FILES, OPEN_FILES), log())

        served, refused = [], 0
        try:
            for _ in range(MAX_CLIENTS):
                client = Pop3Raw(stack.pop3_port)
                started = time.monotonic()
                try:
                    self.assertEqual(client.login("demo", stack.password), MAILDROP_READY)
                    served.append(client)
                except Pop3Error as e:
                    # Refused: told so in one line, then closed at once.
                    self.assertIn(repr(BUSY), str(e))
                    self.assertEqual(client.wait_closed(REFUSED_WITHIN_S), b"")
                    self.assertLess(time.monotonic() - started, REFUSED_WITHIN_S)
                    client.close()
                    refused += 1
                    if refused >= 3:
                        break
            self.assertGreaterEqual(len(served), 3, "too few sessions fit")
            self.assertEqual(refused, 3, "nothing was refused within %d clients"
                             % MAX_CLIENTS)
            # The line follows the close.
            wait_for(lambda: log().count(REFUSAL_LOG) >= refused, STEP_TIMEOUT,
                     "a log line for each refused connection")

            # Every running session is still served, whole messages and all.
            for index, client in enumerate(served):
                self.assertTrue(client.command("STAT").startswith("+OK"))
                self.fetch(client, stack.messages[index % len(stack.messages)])
            for client in served:
                self.assertEqual(client.command("QUIT"), SIGN_OFF)
                self.assertEqual(client.wait_closed(), b"")
        finally:
            for client in served:
                client.close()
        stack.wait_sessions_removed(len(served))

        # With the sessions gone there is room again.
        again = Pop3Raw(stack.pop3_port)
        try:
            self.assertEqual(again.reply(), GREETING)
            self.assertEqual(again.command("QUIT"), SIGN_OFF)
        finally:
            again.close()
        self.assertIsNone(re.search(r"Too many open files", log()),
                          "a descriptor ran out after all")


if __name__ == "__main__":
    main()
