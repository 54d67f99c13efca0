#!/usr/bin/env python3
"""The bridge against lighttpd's own Digest check (mod_auth with the
htdigest backend, Debian's lighttpd) on a loopback port other than 80,
passing the checked requests on (mod_proxy) to the sample mailbox service,
which then takes them without a check of its own (--auth front).

With "algorithm" => "SHA-256|MD5" lighttpd challenges in two headers,
SHA-256 first; its user file then holds the SHA-256 hash of the user's
password alone, so only a SHA-256 answer lets the log-in through. With
"MD5" the file holds the MD5 hash. The password is UTF-8 beyond ASCII, as
lighttpd's charset="UTF-8" asks.

Each run: Python's poplib logs in through the bridge, LIST, RETR of every
message byte for byte, DELE of one and QUIT; afterwards exactly that
message has moved to the deleted-items folder, and lighttpd logged no
refused answer. A wrong password gets the log-in failure reply.

Run: python3 tests/e2e/test_lighttpd_digest.py --bin build/bin
"""

import hashlib
import http.client
import os
import poplib
import re
import shutil
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from e2e_harness import (  # noqa: E402
    MAILDROP_READY, SIGN_OFF, STEP_TIMEOUT, USER, E2ETestCase, Process,
    Stack, free_port, login_failed, main, pop3_form, read_text, wait_for)

REALM = "Vazivod mail"
PASSWORD = "p\u00e4ss w\u00f6rd 7"
GATEWAY = "/svcs/hotmail/httpmail.asp"
# What lighttpd's error log says of an answer it refused.
REFUSALS = re.compile(r"digest|auth|password|nonce", re.I)


def lighttpd_program():
    return shutil.which("lighttpd") or "/usr/sbin/lighttpd"


class LighttpdStack(Stack):
    """The sample service behind lighttpd, the bridge pointed at lighttpd.
    `algorithms` is mod_auth's "algorithm" value; the user file holds the
    hash of the first one named."""

    def __init__(self, folder, algorithms, password=PASSWORD):
        super().__init__(folder, server_args=["--auth", "front"],
                         password=password)
        self.algorithms = algorithms

    def start(self):
        # The mailbox and the sample service as any stack has them, but no
        # bridge yet: it goes to lighttpd's port.
        bridge_start = self._start_bridge
        self._start_bridge = lambda values, settings_port: None
        try:
            super().start()
        finally:
            self._start_bridge = bridge_start
        self.lighttpd_dir = os.path.join(self.folder, "lighttpd")
        os.makedirs(self.lighttpd_dir)
        hashed = self.algorithms.split("|")[0]
        secret = ("%s:%s:%s" % (USER, REALM, PASSWORD)).encode("utf-8")
        digest = (hashlib.sha256 if hashed == "SHA-256" else hashlib.md5)
        userfile = os.path.join(self.lighttpd_dir, "htdigest")
        with open(userfile, "w") as f:
            f.write("%s:%s:%s\n" % (USER, REALM,
                                    digest(secret).hexdigest()))
        self.lighttpd_port = free_port()
        assert self.lighttpd_port != 80
        config = os.path.join(self.lighttpd_dir, "lighttpd.conf")
        with open(config, "w") as f:
            f.write("""\
server.modules = ("mod_auth", "mod_authn_file", "mod_proxy", "mod_accesslog")
server.bind = "127.0.0.1"
server.port = %(port)d
server.document-root = "%(dir)s"
server.errorlog = "%(dir)s/error.log"
accesslog.filename = "%(dir)s/access.log"
auth.backend = "htdigest"
auth.backend.htdigest.userfile = "%(userfile)s"
auth.require = ( "" => ( "method" => "digest", "realm" => "%(realm)s",
                         "require" => "valid-user",
                         "algorithm" => "%(algorithms)s" ) )
proxy.server = ( "" => ( ( "host" => "127.0.0.1", "port" => %(backend)d ) ) )
""" % {"port": self.lighttpd_port, "dir": self.lighttpd_dir,
                "userfile": userfile, "realm": REALM,
                "algorithms": self.algorithms, "backend": self.http_port})
        self.lighttpd = Process("lighttpd",
                                [lighttpd_program(), "-D", "-f", config],
                                self.folder)
        self.processes.append(self.lighttpd)

        def listening():
            if not self.lighttpd.alive():
                raise AssertionError("lighttpd ended at start-up:\n"
                                     + read_text(self.lighttpd.stderr_path))
            try:
                socket.create_connection(("127.0.0.1", self.lighttpd_port),
                                         1).close()
                return True
            except OSError:
                return False

        wait_for(listening, STEP_TIMEOUT, "lighttpd")
        self._start_bridge({"HttpServer": "http://127.0.0.1:%d%s"
                            % (self.lighttpd_port, GATEWAY)}, False)

    def challenges(self):
        """The WWW-Authenticate values lighttpd answers a bare request
        with."""
        connection = http.client.HTTPConnection(
            "127.0.0.1", self.lighttpd_port, timeout=STEP_TIMEOUT)
        try:
            connection.request("PROPFIND", GATEWAY)
            response = connection.getresponse()
            response.read()
            return response.status, response.msg.get_all(
                "WWW-Authenticate") or []
        finally:
            connection.close()

    def error_log(self):
        return read_text(os.path.join(self.lighttpd_dir, "error.log"))

    def access_log(self):
        return read_text(os.path.join(self.lighttpd_dir, "access.log"))

    def output(self):
        return (super().output() + "\n---- lighttpd error log\n"
                + self.error_log() + "\n---- lighttpd access log\n"
                + self.access_log())


class LighttpdDigestTest(E2ETestCase):

    def start_lighttpd_stack(self, algorithms):
        folder = os.path.join(self.tmp, "stack%d" % len(self.stacks))
        os.makedirs(folder)
        stack = LighttpdStack(folder, algorithms)
        self.stacks.append(stack)
        stack.start()
        return stack

    def open(self, stack):
        pop = poplib.POP3("127.0.0.1", stack.pop3_port, timeout=STEP_TIMEOUT)
        self.addCleanup(pop.close)
        return pop

    def whole_session(self, stack):
        messages = stack.messages
        pop = self.open(stack)
        self.assertTrue(pop.user(USER).startswith(b"+OK"))
        self.assertEqual(pop.pass_(PASSWORD), MAILDROP_READY.encode())
        _, listing, _ = pop.list()
        self.assertEqual(listing, [b"%d %d" % (m.number, m.size)
                                   for m in messages])
        for message in messages:
            response, got, _ = pop.retr(message.number)
            self.assertTrue(response.startswith(b"+OK"), response)
            self.assertSameBytes(b"".join(line + b"\r\n" for line in got),
                                 pop3_form(message.data),
                                 "retr(%d)" % message.number)
        deleted = messages[1]
        self.assertTrue(pop.dele(deleted.number).startswith(b"+OK"))
        self.assertEqual(pop.quit(), SIGN_OFF.encode())
        stack.wait_sessions_removed(1)

        # Exactly that message moved, byte for byte; the others stayed.
        self.assertEqual(stack.folder_names("deleteditems"), [deleted.name])
        self.assertSameBytes(stack._read("deleteditems", deleted.name),
                             deleted.data, "moved message")
        self.assertEqual(stack.folder_names("inbox"),
                         [m.name for m in messages if m is not deleted])
        # Every request reached the service through lighttpd's check.
        self.assertEqual([r["method"] for r in stack.moves()], ["MOVE"])
        refusals = [line for line in stack.error_log().splitlines()
                    if REFUSALS.search(line)]
        self.assertEqual(refusals, [])

    def test_sha256_first_of_two_challenges(self):
        stack = self.start_lighttpd_stack("SHA-256|MD5")
        status, challenges = stack.challenges()
        self.assertEqual(status, 401)
        # The case at hand: SHA-256 offered first, MD5 second, and only the
        # SHA-256 answer is accepted by this user file.
        self.assertEqual(len(challenges), 2, challenges)
        self.assertIn("algorithm=SHA-256", challenges[0])
        self.assertIn("algorithm=MD5", challenges[1])
        self.assertIn('charset="UTF-8"', challenges[0])
        self.whole_session(stack)

    def test_md5_alone(self):
        stack = self.start_lighttpd_stack("MD5")
        status, challenges = stack.challenges()
        self.assertEqual(status, 401)
        self.assertEqual(len(challenges), 1, challenges)
        self.assertIn("algorithm=MD5", challenges[0])
        self.whole_session(stack)

    def test_wrong_password(self):
        stack = self.start_lighttpd_stack("SHA-256|MD5")
        pop = self.open(stack)
        pop.user(USER)
        with self.assertRaises(poplib.error_proto) as caught:
            pop.pass_(PASSWORD + "x")
        self.assertEqual(caught.exception.args[0],
                         login_failed(USER).encode())
        # The bridge closed the connection after the reply; nothing moved
        # and nothing reached the service.
        self.assertEqual(pop.file.read(1), b"")
        self.assertEqual(stack.folder_names("deleteditems"), [])
        self.assertEqual(stack.requests(), [])


if __name__ == "__main__":
    main()
