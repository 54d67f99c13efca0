#!/usr/bin/env python3
"""The bridge's HTTPMail traffic over HTTPS: Apache with mod_ssl in front of
the sample service (tests/peers/apache_https.sh), with certificates from a
test CA made with openssl (tests/peers/make_certs.sh) and trusted through the
TrustedCAFile setting. Log-in with Digest and Basic, RETR byte-exact (a
20 MB message too), DELE + QUIT, redirects from https to http and back,
through squid in a CONNECT tunnel; and the refusals: a certificate for
another host, an expired one, one from an unknown CA, a refused CONNECT.

Run: python3 tests/e2e/test_https.py --bin build/bin
"""

import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from e2e_harness import (  # noqa: E402
    MAILDROP_READY, ROOT, SIGN_OFF, SQUID_SH, STEP_TIMEOUT, E2ETestCase,
    Pop3Raw, free_port, main, make_test_certs, pop3_form, read_text, unstuff,
    wait_for)

PEERS = os.path.join(ROOT, "tests", "peers")
APACHE_HTTPS_SH = os.path.join(PEERS, "apache_https.sh")
PEER_TIMEOUT = 60
LEFT_HTTPS = "-ERR Mail server turned from https to plain http; refused"
PROXY_403 = "-ERR Proxy server refused the connection (HTTP 403)"
CERT_NOT_TRUSTED = "-ERR Mail server certificate not trusted"
TLS_FAILED = "-ERR Mail server TLS handshake failed"
LARGE_SIZE = 20 * 1024 * 1024
GATEWAY = "/svcs/hotmail/httpmail.asp"

CERTS = None


def setUpModule():
    global CERTS
    CERTS = make_test_certs(PEER_TIMEOUT)


def tearDownModule():
    shutil.rmtree(CERTS, ignore_errors=True)


class HttpsTest(E2ETestCase):

    def setUp(self):
        super().setUp()
        self.ports = {name: free_port() for name in
                      ("good", "otherhost", "expired", "unknownca", "plain",
                       "closing")}
        self.apache_dir = os.path.join(self.tmp, "apache")
        self.squid_dir = None
        self.ca_file = os.path.join(CERTS, "ca.crt")

    def https_url(self, name="good", path=GATEWAY):
        return "https://localhost:%d%s" % (self.ports[name], path)

    # -- peers --

    def start_https_stack(self, server_args=(), settings=None, front="good",
                          **kwargs):
        """The sample service, the bridge and Apache before the service;
        the service's URLs name the listener `front`."""
        values = {"HttpServer": self.https_url(front),
                  "TrustedCAFile": self.ca_file}
        values.update(settings or {})
        stack = self.start_stack(
            server_args=list(server_args)
            + ["--public-url", "https://localhost:%d" % self.ports[front]],
            settings=values, **kwargs)
        ports = ",".join(str(self.ports[n]) for n in
                         ("good", "otherhost", "expired", "unknownca", "plain",
                          "closing"))
        self.addCleanup(self.stop_apache)
        done = subprocess.run(
            ["sh", APACHE_HTTPS_SH, "start", self.apache_dir,
             str(stack.http_port), CERTS, ports],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            timeout=PEER_TIMEOUT)
        self.assertEqual(done.returncode, 0,
                         "Apache did not start: %s" % done.stderr.decode())
        return stack

    def stop_apache(self):
        subprocess.run(["sh", APACHE_HTTPS_SH, "stop", self.apache_dir],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=PEER_TIMEOUT)
        self._report += "---- apache access.log\n" + read_text(
            os.path.join(self.apache_dir, "logs", "access.log"))

    def start_squid(self, connect):
        self.squid_dir = os.path.join(self.tmp, "squid")
        self.addCleanup(self.stop_squid)
        done = subprocess.run(
            ["sh", SQUID_SH, "start", self.squid_dir, "auto"]
            + (["connect"] if connect else []),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            timeout=PEER_TIMEOUT)
        self.assertEqual(done.returncode, 0,
                         "squid did not start: %s" % done.stderr.decode())
        return int(done.stdout.split()[-1])

    def stop_squid(self):
        if self.squid_dir is None:
            return
        subprocess.run(["sh", SQUID_SH, "stop", self.squid_dir],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=PEER_TIMEOUT)

    def squid_log(self):
        self.stop_squid()  # flushes its log
        return read_text(os.path.join(self.squid_dir, "access.log"))

    def bridge_log(self, stack):
        return read_text(stack.bridge.stderr_path)

    # -- a whole session --

    def full_session(self, stack, numbers):
        """Log-in, STAT, RETR of `numbers` byte-exact, DELE 1, QUIT."""
        messages = stack.messages
        client = Pop3Raw(stack.pop3_port, timeout=2 * STEP_TIMEOUT)
        self.addCleanup(client.close)
        self.assertEqual(client.login(), MAILDROP_READY)
        self.assertEqual(client.command("STAT"), "+OK %d %d" % (
            len(messages), sum(m.size for m in messages)))
        for number in numbers:
            message = messages[number - 1]
            reply = client.command("RETR %d" % number)
            self.assertTrue(reply.startswith("+OK"), reply)
            data, problems = unstuff(client.multiline())
            self.assertEqual(problems, [])
            self.assertSameBytes(data, pop3_form(message.data), message.name)
        self.assertTrue(client.command("DELE 1").startswith("+OK"))
        self.assertEqual(client.command("QUIT"), SIGN_OFF)
        self.assertEqual(client.wait_closed(), b"")
        self.assertEqual(stack.folder_names("deleteditems"),
                         [messages[0].name])
        self.assertEqual(stack.folder_names("inbox"),
                         [m.name for m in messages[1:]])
        moves = stack.moves()
        self.assertEqual(len(moves), 1, moves)
        self.assertEqual(moves[0]["status"], "201")
        stack.wait_sessions_removed(1)
        return client

    def failed_login(self, stack, reply):
        client = Pop3Raw(stack.pop3_port)
        self.addCleanup(client.close)
        self.assertEqual(client.login(), reply)
        return client

    # -- the tests --

    def test_digest_session_with_a_20_mb_message(self):
        stack = self.start_https_stack(large_size=LARGE_SIZE)
        large = [m.number for m in stack.messages if m.size >= LARGE_SIZE]
        self.assertEqual(len(large), 1)
        self.full_session(stack, [1, 2, large[0]])
        log = self.bridge_log(stack)
        sessions = re.findall(r"THTTPClient: TLS session with localhost:%d: "
                              r"TLSv1\.[23], " % self.ports["good"], log)
        # Keep-alive works over TLS: one session carries several requests.
        self.assertGreaterEqual(len(sessions), 1)
        self.assertLess(len(sessions), len(stack.requests()))
        # Every request went to the service, through Apache over TLS, and
        # the service's answers named https URLs only.
        requests = stack.requests()
        self.assertGreaterEqual(len(requests), 6)
        self.assertTrue(all(r["status"] in ("200", "201", "207", "401")
                            for r in requests), requests)
        self.assertTrue(any(r["method"] == "GET" for r in requests))
        self.assertNotIn("Failed", log)

    def test_basic_session_with_chunked_bodies_and_a_redirect(self):
        stack = self.start_https_stack(
            server_args=["--auth", "basic", "--chunked", "--redirect"])
        self.full_session(stack, [2, 3, 6])
        self.assertTrue(any(r["status"] == "302" for r in stack.requests()))
        users = {r.get("user") for r in stack.requests()
                 if r["status"] not in ("401", "302")}
        self.assertEqual(users, {"demo"})

    def test_server_that_closes_after_every_answer(self):
        # Each answer ends with TLS's close and the connection's; what TLS
        # still holds when the close comes is read first.
        stack = self.start_https_stack(front="closing")
        self.full_session(stack, [1, 6])
        log = self.bridge_log(stack)
        sessions = re.findall(r"TLS session with localhost:%d: "
                              % self.ports["closing"], log)
        self.assertEqual(len(sessions), len(stack.requests()))
        self.assertNotIn("Failed", log)

    def test_redirect_from_https_to_http_is_refused(self):
        # A redirect out of TLS would carry the credentials in the clear:
        # the log-in fails there, and the plain port hears nothing.
        stack = self.start_https_stack(settings={
            "HttpServer": self.https_url(path="/to-plain/httpmail.asp")})
        self.failed_login(stack, LEFT_HTTPS)
        good, plain = self.ports["good"], self.ports["plain"]
        refusal = ("THTTPClient: redirect from https to "
                   "http://localhost:%d/to-tls/httpmail.asp refused" % plain)
        wait_for(lambda: refusal in self.bridge_log(stack), STEP_TIMEOUT,
                 "the log line of the refusal")
        self.stop_apache()
        access = read_text(os.path.join(self.apache_dir, "logs",
                                        "access.log"))
        self.assertRegex(access, r'(?m)^127\.0\.0\.1 %d "PROPFIND '
                         r'/to-plain/httpmail\.asp HTTP/1\.1" 302' % good)
        # (The start-up script's own probe of the plain port is a GET.)
        self.assertNotRegex(access, r'(?m)^127\.0\.0\.1 %d "PROPFIND ' % plain)

    def test_session_through_squid_connect(self):
        proxy_port = self.start_squid(connect=True)
        stack = self.start_https_stack(proxy_port=proxy_port)
        self.full_session(stack, [1, 4])
        log = self.squid_log()
        self._report += "---- squid access.log\n" + log
        tunnels = re.findall(r"(?m) CONNECT localhost:%d " % self.ports["good"],
                             log)
        self.assertGreaterEqual(len(tunnels), 1, log)
        # Nothing went to the service around the tunnel or as plain HTTP
        # (the one GET is squid.sh's probe at start-up).
        self.assertNotRegex(log, r"(?m) (?:PROPFIND|MOVE) ")
        self.assertEqual(re.findall(r"(?m) GET (\S+)", log),
                         ["http://127.0.0.1:1/"])

    def test_refused_connect_fails_the_login(self):
        proxy_port = self.start_squid(connect=False)
        stack = self.start_https_stack(proxy_port=proxy_port)
        self.failed_login(stack, PROXY_403)
        wait_for(lambda: "refused CONNECT" in self.bridge_log(stack),
                 STEP_TIMEOUT, "the log line of the refusal")
        self.assertIn("THTTPClient: the proxy refused CONNECT localhost:%d: "
                      "403 Forbidden" % self.ports["good"],
                      self.bridge_log(stack))
        self.assertEqual(stack.requests(), [])

    def test_certificates_that_are_refused(self):
        verify = "certificate verify failed: "
        unknown_ca = CERT_NOT_TRUSTED + ": unknown CA"
        cases = [
            ("otherhost", self.ca_file, verify + "hostname mismatch",
             CERT_NOT_TRUSTED + ": wrong host name"),
            ("expired", self.ca_file, verify + "certificate has expired",
             CERT_NOT_TRUSTED + ": expired"),
            ("unknownca", self.ca_file,
             verify + "unable to get local issuer certificate", unknown_ca),
            # Without TrustedCAFile the test CA itself is unknown.
            ("good", "", verify + "unable to get local issuer certificate",
             unknown_ca),
            # A server that does not speak TLS, and a CA file that is not there.
            ("plain", self.ca_file, "wrong version number", TLS_FAILED),
            ("good", os.path.join(CERTS, "missing.crt"),
             "the trusted CA file '%s' cannot be used"
             % os.path.join(CERTS, "missing.crt"), TLS_FAILED),
        ]
        stack = None
        for name, ca_file, reason, reply in cases:
            with self.subTest(name=name, ca_file=ca_file):
                if stack is not None:
                    # One bridge and one Apache at a time; each stack's
                    # exit status is still checked at the end.
                    stack.stop()
                    self.stop_apache()
                stack = self.start_https_stack(settings={
                    "HttpServer": self.https_url(name),
                    "TrustedCAFile": ca_file})
                self.failed_login(stack, reply)
                want = ("THTTPClient: TLS handshake with localhost:%d failed: %s"
                        % (self.ports[name], reason))
                wait_for(lambda: want in self.bridge_log(stack), STEP_TIMEOUT,
                         want)
                self.assertEqual(stack.requests(), [])


if __name__ == "__main__":
    main()
