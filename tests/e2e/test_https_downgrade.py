#!/usr/bin/env python3
"""No credentials in the clear after an https log-in: the sample service
behind Apache with mod_ssl (tests/peers/apache_https.sh) hands out links of
one kind (the folder root, the inbox, the deleted-items folder, the
messages) as plain http URLs of Apache's plain listener, which passes them
on to the same service. The bridge must refuse them: the POP3 client gets
"-ERR", the log names the URL (never the password), and nothing reaches
the plain listener. With Basic, whose header is the password itself, and
with Digest, whose answers can be replayed.

Run: python3 tests/e2e/test_https_downgrade.py --bin build/bin
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import test_https  # noqa: E402
from e2e_harness import (  # noqa: E402
    STEP_TIMEOUT, E2ETestCase, Pop3Raw, free_port, main, read_text,
    wait_for)

PASSWORD = "pw-Kq7-secret"
LEFT_HTTPS = "-ERR Mail server turned from https to plain http; refused"
ROUTES = [
    # (links made plain, scheme as written, auth, what the log names,
    #  PROPFINDs the service sees)
    ("folderroot", "http", "basic", "the folder root", 1),
    ("folderroot", "HTTP", "digest", "the folder root", 1),
    ("inbox", "http", "digest", "the inbox", 2),
    ("inbox", "hTTp", "basic", "the inbox", 2),
    ("deleteditems", "http", "basic", "the deleted-items folder", 2),
    ("messages", "http", "digest", "the message", 3),
    ("messages", "http", "basic", "the message", 3),
]


def setUpModule():
    test_https.setUpModule()


def tearDownModule():
    test_https.tearDownModule()


class DowngradeTest(E2ETestCase):
    # The https stack of test_https (Apache before the sample service).
    https_url = test_https.HttpsTest.https_url
    start_https_stack = test_https.HttpsTest.start_https_stack
    stop_apache = test_https.HttpsTest.stop_apache

    def setUp(self):
        super().setUp()
        self.ports = {name: free_port() for name in
                      ("good", "otherhost", "expired", "unknownca", "plain",
                       "closing")}
        self.apache_dir = os.path.join(self.tmp, "apache")
        self.squid_dir = None
        self.ca_file = os.path.join(test_https.CERTS, "ca.crt")

    def test_plain_http_links_are_refused(self):
        stack = None
        for kind, scheme, auth, what, propfinds in ROUTES:
            with self.subTest(kind=kind, scheme=scheme, auth=auth):
                if stack is not None:
                    stack.stop()
                    self.stop_apache()
                plain = "%s://localhost:%d" % (scheme, self.ports["plain"])
                stack = self.start_https_stack(
                    server_args=["--auth", auth, "--plain-url", plain,
                                 "--plain-links", kind],
                    password=PASSWORD)
                client = Pop3Raw(stack.pop3_port)
                self.addCleanup(client.close)
                self.assertEqual(client.login(password=PASSWORD),
                                 LEFT_HTTPS)
                self.assertEqual(client.wait_closed(), b"")
                want = re.compile(
                    r"Refused plain http for %s %s/folders/demo/\S*: the "
                    r"credentials of this session go over https only"
                    % (re.escape(what), re.escape(plain)))
                log = wait_for(
                    lambda: (lambda text: text if want.search(text)
                             else None)(read_text(stack.bridge.stderr_path)),
                    STEP_TIMEOUT, "the refusal's log line")
                self.assertNotIn(PASSWORD, log)
                # Every request the service saw came through TLS, and only
                # the log-in steps before the refused URL were made.
                stack.wait_sessions_removed(1)
                requests = [r for r in stack.requests()
                            if r["status"] != "401"]
                self.assertEqual([r["method"] for r in requests],
                                 ["PROPFIND"] * propfinds, requests)
                self.stop_apache()
                access = read_text(os.path.join(self.apache_dir, "logs",
                                                "access.log"))
                # (apache_https.sh's start-up probe aside.)
                self.assertNotRegex(access, r'(?m)^\S+ %d "(?!GET /to-plain/x )'
                                    % self.ports["plain"])
                self.assertRegex(access, r"(?m)^\S+ %d \"PROPFIND "
                                 % self.ports["good"])


if __name__ == "__main__":
    main()
