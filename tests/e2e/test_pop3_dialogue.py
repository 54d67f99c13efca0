#!/usr/bin/env python3
"""The bridge's POP3 dialogue on the wire, against the sample HTTPMail
service: every byte the client receives is checked.

Run: python3 tests/e2e/test_pop3_dialogue.py --bin build/bin
"""

import base64
import os
import re
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from e2e_harness import (  # noqa: E402
    GREETING, MAILDROP_READY, NOT_REMOVED, SIGN_OFF, UNSUPPORTED, USER,
    E2ETestCase, Pop3Raw, login_failed, main, pop3_form, read_text, top_form,
    unstuff)

LOG_IN_STATUSES = ["正在登录服务器...", "登录成功. 正在检查服务器信息...",
                   "正在检查服务器上的邮件...", "完成邮件检查"]
RECEIVING_STATUS = "正在收取邮件..."
SMALL_LARGE = 200000  # the large message where its size does not matter
SECRET = "e2e-Secret-77"  # a password that must never reach a log

# Messages added to the demo mailbox: a file name the service must
# percent-encode in its href, a message without a final line end, a header
# block without a body.
EXTRA_MESSAGES = {
    "0007 spaced+%name.eml":
        b"From: a@sample.invalid\r\nSubject: a spaced file name\r\n\r\n"
        b"Body of the spaced one.\r\n..two dots in front\r\n",
    "0008-no-final-line-end.eml":
        b"From: b@sample.invalid\r\nSubject: no final line end\r\n\r\n"
        b"first line\r\n.second line, the last, has no line end",
    "0009-header-only.eml":
        b"From: c@sample.invalid\r\nSubject: only a header block\r\n\r\n",
}

# Service behaviours a whole session must work with.
SERVICE_VARIANTS = {
    "digest": [],
    "digest_without_qop": ["--no-qop"],
    "basic": ["--auth", "basic"],
    "redirect": ["--redirect"],
    "chunked": ["--chunked"],
    "no_keep_alive": ["--no-keep-alive"],
    # The inbox's listing holds its own entry and a sub-folder, as WebDAV
    # servers answer: neither is a message.
    "listing_with_folders": ["--list-folders"],
}


class Pop3DialogueTest(E2ETestCase):

    def connect(self, stack):
        client = Pop3Raw(stack.pop3_port)
        self.addCleanup(client.close)
        return client

    def logged_in(self, stack):
        client = self.connect(stack)
        self.assertEqual(client.login(password=stack.password),
                         MAILDROP_READY)
        return client

    # -- shared checks --

    def check_listing(self, client, messages):
        total = sum(m.size for m in messages)
        self.assertEqual(client.command("STAT"),
                         "+OK %d %d" % (len(messages), total))
        self.assertTrue(client.command("LIST").startswith("+OK"))
        listed, problems = unstuff(client.multiline())
        self.assertEqual(problems, [])
        self.assertEqual(listed.decode("latin-1").splitlines(),
                         ["%d %d" % (i + 1, m.size)
                          for i, m in enumerate(messages)])
        self.assertTrue(client.command("UIDL").startswith("+OK"))
        uids, problems = unstuff(client.multiline())
        self.assertEqual(problems, [])
        self.assertEqual(uids.decode("latin-1").splitlines(),
                         ["%d %s" % (i + 1, m.uid)
                          for i, m in enumerate(messages)])
        last = len(messages)
        self.assertEqual(client.command("LIST %d" % last),
                         "+OK %d %d" % (last, messages[-1].size))
        self.assertEqual(client.command("UIDL %d" % last),
                         "+OK %d %s" % (last, messages[-1].uid))

    def retrieve(self, client, number, message):
        reply = client.command("RETR %d" % number)
        self.assertTrue(reply.startswith("+OK"), reply)
        data, problems = unstuff(client.multiline())
        self.assertEqual(problems, [], "RETR %d (%s)" % (number, message.name))
        self.assertSameBytes(data, pop3_form(message.data),
                             "RETR %d (%s)" % (number, message.name))

    def quit(self, client, reply=SIGN_OFF):
        self.assertEqual(client.command("QUIT"), reply)
        self.assertEqual(client.wait_closed(), b"")

    def assert_nothing_moved(self, stack):
        self.assertEqual(stack.moves(), [])
        self.assertEqual(stack.folder_names("inbox"),
                         [m.name for m in stack.messages])
        self.assertEqual(stack.folder_names("deleteditems"), [])

    # -- before log-in --

    def test_greeting_capa_and_quit_before_log_in(self):
        stack = self.start_stack(large_size=SMALL_LARGE)
        client = self.connect(stack)
        self.assertEqual(client.reply(), GREETING)
        self.assertEqual(client.command("CAPA"), UNSUPPORTED)
        self.assertEqual(client.command("USER demo"),
                         "+OK Password need for demo")
        self.assertEqual(client.command("STAT"), "-ERR USER or PASS wanted")
        self.quit(client)
        self.assertEqual(stack.requests(), [])

    def test_failed_log_in_replies_and_closes(self):
        for user, password in ((USER, "Wr0ng-pw-e2e"),
                               ("nobody", SECRET)):
            with self.subTest(user=user):
                stack = self.start_stack(large_size=SMALL_LARGE,
                                         password=SECRET)
                client = self.connect(stack)
                self.assertEqual(client.login(user, password),
                                 login_failed(user))
                self.assertEqual(client.wait_closed(), b"")
                requests = stack.requests()
                self.assertTrue(requests)
                self.assertEqual({r["status"] for r in requests}, {"401"})
                self.assertEqual({r["method"] for r in requests},
                                 {"PROPFIND"})
                stack.wait_sessions_removed(1)
                self.assert_no_secret(stack, [password, SECRET])

    def test_failed_basic_log_in_leaks_no_credential(self):
        stack = self.start_stack(server_args=["--auth", "basic"],
                                 large_size=SMALL_LARGE, password=SECRET)
        client = self.connect(stack)
        self.assertEqual(client.login(USER, "Wr0ng-pw-e2e"), login_failed(USER))
        self.assertEqual(client.wait_closed(), b"")
        stack.wait_sessions_removed(1)
        self.assert_no_secret(stack, ["Wr0ng-pw-e2e"])

    def assert_no_secret(self, stack, secrets):
        """Neither a password nor a Basic credential holding it is in the
        bridge's output."""
        logs = read_text(stack.bridge.stdout_path) + \
            read_text(stack.bridge.stderr_path)
        for secret in secrets:
            self.assertNotIn(secret, logs, "a password in the bridge's output")
            for user in (USER, "nobody"):
                basic = base64.b64encode(
                    ("%s:%s" % (user, secret)).encode()).decode()
                self.assertNotIn(basic, logs,
                                 "a Basic credential in the bridge's output")

    # -- whole sessions --

    def whole_session(self, server_args):
        stack = self.start_stack(server_args=server_args,
                                 extra_messages=EXTRA_MESSAGES,
                                 password=SECRET)
        client = self.logged_in(stack)
        self.check_listing(client, stack.messages)
        for message in stack.messages:
            self.retrieve(client, message.number, message)
        self.quit(client)
        self.assert_nothing_moved(stack)
        stack.wait_sessions_removed(1)
        self.assert_no_secret(stack, [SECRET])
        # The session's steps as the bridge reports them on its output.
        statuses = re.findall(r"^Session 1 status: demo: (.*)$",
                              stack.bridge.stdout(), re.M)
        self.assertEqual(statuses[:4], LOG_IN_STATUSES)
        self.assertEqual(statuses[4:], [RECEIVING_STATUS] * len(stack.messages))
        return stack

    def test_session_with_redirect_follows_it(self):
        stack = self.whole_session(SERVICE_VARIANTS["redirect"])
        requests = stack.requests()
        self.assertEqual(requests[0]["status"], "302")
        self.assertTrue(any(r["target"].startswith(
            "/svcs/hotmail/httpmail2.asp") and r["status"] == "207"
            for r in requests))

    def test_top_gives_header_block_and_body_lines(self):
        stack = self.start_stack(extra_messages=EXTRA_MESSAGES,
                                 large_size=SMALL_LARGE)
        by_name = {m.name: m for m in stack.messages}
        client = self.logged_in(stack)
        cases = [("0001-welcome.eml", 0), ("0001-welcome.eml", 3),
                 ("0002-dot-lines.eml", 0), ("0002-dot-lines.eml", 6),
                 ("0004-lf-only.eml", 0), ("0004-lf-only.eml", 3),
                 ("0003-chinese-gbk.eml", 2),
                 ("0006-large.eml", 0), ("0006-large.eml", 5),
                 ("0008-no-final-line-end.eml", 1),
                 ("0008-no-final-line-end.eml", 5),
                 ("0009-header-only.eml", 2),
                 ("0001-welcome.eml", 99999999)]
        for name, lines in cases:
            message = by_name[name]
            with self.subTest(message=name, lines=lines):
                reply = client.command("TOP %d %d" % (message.number, lines))
                self.assertTrue(reply.startswith("+OK"), reply)
                data, problems = unstuff(client.multiline())
                self.assertEqual(problems, [])
                self.assertSameBytes(data, top_form(message.data, lines),
                                     "TOP %d %d" % (message.number, lines))
        # A TOP does not upset a following RETR on the same session.
        self.retrieve(client, 2, by_name["0002-dot-lines.eml"])
        self.quit(client)
        self.assert_nothing_moved(stack)

    def test_check_unread_only_leaves_read_messages_out(self):
        stack = self.start_stack(settings={"CheckUnreadOnly": 1},
                                 large_size=SMALL_LARGE)
        unread = [m for m in stack.messages if not m.read]
        self.assertEqual(len(unread), len(stack.messages) - 1)
        client = self.logged_in(stack)
        self.check_listing(client, unread)
        for number, message in enumerate(unread, 1):
            self.retrieve(client, number, message)
        self.quit(client)
        self.assert_nothing_moved(stack)

    # -- deletion --

    def test_dele_then_quit_moves_exactly_those_in_order(self):
        cases = [
            ("third and first", ["DELE 3", "DELE 1"], [1, 3]),
            ("reset in between", ["DELE 2", "RSET", "DELE 4"], [4]),
            ("nothing deleted", [], []),
            ("encoded names and the last", ["DELE 9", "DELE 7", "DELE 8"],
             [7, 8, 9]),
            ("all", ["DELE %d" % n for n in range(1, 10)], list(range(1, 10))),
        ]
        # Also with folder entries in the listing: only the messages are
        # numbered, and only the deleted ones move.
        variants = [(title, commands, moved, [])
                    for title, commands, moved in cases]
        variants += [(title + ", folders listed", commands, moved,
                      ["--list-folders"])
                     for title, commands, moved in cases[:2] + cases[4:]]
        for title, commands, moved, server_args in variants:
            with self.subTest(title):
                stack = self.start_stack(extra_messages=EXTRA_MESSAGES,
                                         large_size=SMALL_LARGE,
                                         server_args=server_args)
                client = self.logged_in(stack)
                for command in commands:
                    self.assertTrue(client.command(command).startswith("+OK"),
                                    command)
                self.quit(client)
                wanted = [stack.messages[n - 1] for n in moved]
                moves = stack.moves()
                self.assertEqual([r["target"].rsplit("/", 1)[-1]
                                  for r in moves], [m.uid for m in wanted])
                for request, message in zip(moves, wanted):
                    self.assertTrue(request["target"].endswith(
                        "/inbox/" + message.uid), request)
                    self.assertTrue(request["dest"].endswith(
                        "/deleteditems/" + message.uid), request)
                    self.assertEqual(request["status"], "201", request)
                self.assertEqual(stack.folder_names("deleteditems"),
                                 sorted(m.name for m in wanted))
                self.assertEqual(stack.folder_names("inbox"),
                                 [m.name for m in stack.messages
                                  if m not in wanted])
                for message in wanted:
                    with open(os.path.join(stack.mailbox, "deleteditems",
                                           message.name), "rb") as f:
                        self.assertEqual(f.read(), message.data)

    def test_dropped_connection_after_dele_moves_nothing(self):
        stack = self.start_stack(large_size=SMALL_LARGE)
        client = self.logged_in(stack)
        for command in ("DELE 1", "DELE 2"):
            self.assertTrue(client.command(command).startswith("+OK"))
        client.sock.shutdown(socket.SHUT_RDWR)
        client.close()
        stack.wait_sessions_removed(1)
        self.assert_nothing_moved(stack)
        # The next session still sees every message.
        again = self.logged_in(stack)
        self.check_listing(again, stack.messages)
        self.quit(again)
        self.assert_nothing_moved(stack)

    def test_refused_move_still_signs_off(self):
        stack = self.start_stack(server_args=["--refuse-move"],
                                 large_size=SMALL_LARGE)
        client = self.logged_in(stack)
        for command in ("DELE 1", "DELE 3"):
            self.assertTrue(client.command(command).startswith("+OK"))
        self.quit(client, NOT_REMOVED)
        moves = stack.moves()
        # The commit runs to its end: both MOVEs were asked for.
        self.assertEqual([r["target"].rsplit("/", 1)[-1] for r in moves],
                         [stack.messages[0].uid, stack.messages[2].uid])
        self.assertEqual({r["status"] for r in moves}, {"403"})
        self.assertEqual(stack.folder_names("inbox"),
                         [m.name for m in stack.messages])
        self.assertEqual(stack.folder_names("deleteditems"), [])

    # -- failures of the service, other clients --

    def test_broken_body_closes_only_that_session(self):
        stack = self.start_stack(server_args=["--break-body"])
        large = stack.messages[5]
        self.assertEqual(large.name, "0006-large.eml")
        client = self.logged_in(stack)
        self.assertTrue(client.command("DELE 2").startswith("+OK"))
        reply = client.command("RETR 6")
        self.assertTrue(reply.startswith("+OK"), reply)
        rest = client.wait_closed()  # the bridge closes this connection
        self.assertLess(len(rest), large.size)
        self.assertFalse(rest.endswith(b"\r\n.\r\n"),
                         "a broken message was terminated as if whole")
        stack.wait_sessions_removed(1)
        self.assert_nothing_moved(stack)
        # Another client is served as before.
        other = self.logged_in(stack)
        self.check_listing(other, stack.messages)
        self.quit(other)
        self.assert_nothing_moved(stack)

    def test_fetch_right_after_log_in_leads_with_its_reply(self):
        # The service answers the GET at once on loopback; its data must
        # still follow the "+OK" of RETR or TOP, never come before or inside
        # it.
        stack = self.start_stack()
        for command in ("RETR 6", "RETR 1", "RETR 6", "TOP 6 0", "RETR 2",
                        "TOP 6 3", "RETR 6", "TOP 1 2"):
            number, lines = int(command.split()[1]), command.split()[2:]
            message = stack.messages[number - 1]
            want = top_form(message.data, int(lines[0])) if lines \
                else pop3_form(message.data)
            with self.subTest(command=command):
                client = self.logged_in(stack)
                reply = client.command(command)
                self.assertTrue(reply.startswith("+OK"), reply)
                data, problems = unstuff(client.multiline())
                self.assertEqual(problems, [])
                self.assertSameBytes(data, want, command)
                self.quit(client)

    def test_two_sessions_at_once(self):
        stack = self.start_stack()
        first = self.logged_in(stack)
        second = self.logged_in(stack)
        # Both fetches run at the same time.
        first.send("RETR 6")
        second.send("RETR 2")
        for client, message in ((second, stack.messages[1]),
                                (first, stack.messages[5])):
            self.assertTrue(client.reply().startswith("+OK"))
            data, problems = unstuff(client.multiline())
            self.assertEqual(problems, [])
            self.assertSameBytes(data, pop3_form(message.data), message.name)
        self.quit(second)
        self.quit(first)
        self.assert_nothing_moved(stack)


def _add_variant(name, server_args):
    def test(self):
        self.whole_session(server_args)
    test.__name__ = "test_whole_session_" + name
    test.__doc__ = "log-in, listing, every RETR, QUIT; service: %s" % (
        " ".join(server_args) or "defaults (Digest)")
    setattr(Pop3DialogueTest, test.__name__, test)


for _name, _args in SERVICE_VARIANTS.items():
    if _name != "redirect":  # has a test of its own above
        _add_variant(_name, _args)


if __name__ == "__main__":
    main()
