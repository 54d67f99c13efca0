#!/usr/bin/env python3
"""The service's answers reach the bridge cut into small pieces (1, 2, 3,
5, 8, 13, 64 and 700 octets in turn, with a pause after each), through a
relay that stands in as the proxy: the HTTP side must take every answer
whatever its split, for the whole dialogue and every service behaviour.

Run: python3 tests/e2e/test_split_answers.py --bin build/bin
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from e2e_harness import (  # noqa: E402
    MAILDROP_READY, SIGN_OFF, E2ETestCase, Pop3Raw, main, pop3_form,
    top_form, unstuff)

LARGE_SIZE = 30000  # the large message, kept small: it comes in pieces too

SERVICE_VARIANTS = {
    "digest": [],
    "basic": ["--auth", "basic"],
    "redirect": ["--redirect"],
    "chunked": ["--chunked"],
    "no_keep_alive": ["--no-keep-alive"],
}


class SplitAnswersTest(E2ETestCase):

    def whole_session(self, server_args):
        stack = self.start_stack(server_args=server_args,
                                 large_size=LARGE_SIZE, split_relay={})
        messages = stack.messages
        client = Pop3Raw(stack.pop3_port)
        self.addCleanup(client.close)
        self.assertEqual(client.login(), MAILDROP_READY)
        self.assertEqual(client.command("STAT"), "+OK %d %d" % (
            len(messages), sum(m.size for m in messages)))
        self.assertTrue(client.command("UIDL").startswith("+OK"))
        uids, _ = unstuff(client.multiline())
        self.assertEqual(uids.decode().splitlines(),
                         ["%d %s" % (m.number, m.uid) for m in messages])
        for message in messages:
            reply = client.command("RETR %d" % message.number)
            self.assertTrue(reply.startswith("+OK"), reply)
            data, problems = unstuff(client.multiline())
            self.assertEqual(problems, [])
            self.assertSameBytes(data, pop3_form(message.data), message.name)
        for number, lines in ((1, 0), (2, 3)):
            self.assertTrue(client.command("TOP %d %d" % (number, lines))
                            .startswith("+OK"))
            data, _ = unstuff(client.multiline())
            self.assertSameBytes(data, top_form(messages[number - 1].data,
                                                lines), "TOP %d" % number)
        self.assertTrue(client.command("DELE 2").startswith("+OK"))
        self.assertEqual(client.command("QUIT"), SIGN_OFF)
        self.assertEqual(client.wait_closed(), b"")
        self.assertEqual(stack.folder_names("deleteditems"),
                         [messages[1].name])
        # The answers did come cut up, through the relay.
        self.assertGreater(stack.relay.pieces_sent, 1000)
        self.assertGreater(stack.relay.connections, 0)


def _add_variant(name, server_args):
    def test(self):
        self.whole_session(server_args)
    test.__name__ = "test_whole_session_split_" + name
    setattr(SplitAnswersTest, test.__name__, test)


for _name, _args in SERVICE_VARIANTS.items():
    _add_variant(_name, _args)


if __name__ == "__main__":
    main()
