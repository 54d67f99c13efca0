#!/usr/bin/env python3
"""The bridge's HTTPMail traffic through squid as the proxy (settings
UseProxy, ProxyServer, ProxyPort): log-in, RETR and the MOVE of QUIT, with
the sample service behind the proxy.

Run: python3 tests/e2e/test_proxy.py --bin build/bin
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from e2e_harness import (  # noqa: E402
    MAILDROP_READY, PASSWORD, SIGN_OFF, SQUID_SH, STEP_TIMEOUT, USER,
    E2ETestCase, Pop3Raw, main, pop3_form, read_text, unstuff)

SQUID_START_TIMEOUT = 60

# Service behaviours to go through the proxy with.
CASES = {
    "digest": [],
    "redirect_chunked_basic": ["--redirect", "--chunked", "--auth", "basic"],
}


class ProxyTest(E2ETestCase):

    def setUp(self):
        super().setUp()
        self.squid_dir = os.path.join(self.tmp, "squid")
        self.addCleanup(self.stop_squid)
        done = subprocess.run(["sh", SQUID_SH, "start", self.squid_dir, "auto"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=SQUID_START_TIMEOUT)
        self.assertEqual(done.returncode, 0,
                         "squid did not start: %s" % done.stderr.decode())
        self.proxy_port = int(done.stdout.split()[-1])

    def stop_squid(self):
        subprocess.run(["sh", SQUID_SH, "stop", self.squid_dir],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=SQUID_START_TIMEOUT)

    def access_log(self):
        return read_text(os.path.join(self.squid_dir, "access.log"))

    def session_through_proxy(self, server_args):
        stack = self.start_stack(server_args=server_args,
                                 proxy_port=self.proxy_port)
        messages = stack.messages
        client = Pop3Raw(stack.pop3_port)
        self.addCleanup(client.close)
        self.assertEqual(client.login(), MAILDROP_READY)
        self.assertEqual(client.command("STAT"), "+OK %d %d" % (
            len(messages), sum(m.size for m in messages)))
        for number in (1, 2, 4, 6):
            message = messages[number - 1]
            reply = client.command("RETR %d" % number)
            self.assertTrue(reply.startswith("+OK"), reply)
            data, problems = unstuff(client.multiline())
            self.assertEqual(problems, [])
            self.assertSameBytes(data, pop3_form(message.data), message.name)
        self.assertTrue(client.command("DELE 1").startswith("+OK"))
        self.assertEqual(client.command("QUIT"), SIGN_OFF)
        self.assertEqual(client.wait_closed(), b"")
        self.assertEqual(stack.folder_names("deleteditems"), [messages[0].name])

        # A second client, curl, also gets its message through the proxy.
        done = subprocess.run(
            ["curl", "-s", "--max-time", str(STEP_TIMEOUT),
             "pop3://127.0.0.1:%d/5" % stack.pop3_port,
             "-u", "%s:%s" % (USER, PASSWORD)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            timeout=STEP_TIMEOUT + 10)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertSameBytes(done.stdout, pop3_form(messages[5].data),
                             "curl's RETR 5 (the former 6)")

        # Every kind of request went through squid, to the service.
        self.stop_squid()  # flushes its log
        log = self.access_log()
        self._report += "---- squid access.log\n" + log
        origin = "http://127.0.0.1:%d/" % stack.http_port
        for method in ("PROPFIND", "GET", "MOVE"):
            self.assertRegex(log, r"(?m) %s %s" % (method, re.escape(origin)),
                             "no %s through the proxy" % method)
        proxied = len(re.findall(r"(?m) (?:PROPFIND|GET|MOVE) " +
                                 re.escape(origin), log))
        self.assertEqual(proxied, len(stack.requests()),
                         "requests that went around the proxy")


def _add_case(name, server_args):
    def test(self):
        self.session_through_proxy(server_args)
    test.__name__ = "test_session_through_squid_" + name
    setattr(ProxyTest, test.__name__, test)


for _name, _args in CASES.items():
    _add_case(_name, _args)


if __name__ == "__main__":
    main()
