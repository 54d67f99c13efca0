#!/usr/bin/env python3
"""The bridge behind an authenticating squid (ProxyUser, and the password
from VAZIVOD_PROXY_PASSWORD): Basic (basic_ncsa_auth) and Digest
(digest_file_auth), for plain http and for https through CONNECT. Log-in,
RETR byte for byte, DELE + QUIT's MOVE; and a wrong proxy password, which
gives the client the proxy's refusal while nothing reaches the service.

Run: python3 tests/e2e/test_proxy_auth.py --bin build/bin
"""

import hashlib
import os
import re
import shutil
import smtplib
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from e2e_harness import (  # noqa: E402
    MAILDROP_READY, PASSWORD, ROOT, SIGN_OFF, SQUID_SH, STEP_TIMEOUT, USER,
    E2ETestCase, Pop3Raw, free_port, main, make_test_certs, pop3_form,
    read_text, unstuff, wait_for)

PEERS = os.path.join(ROOT, "tests", "peers")
APACHE_HTTPS_SH = os.path.join(PEERS, "apache_https.sh")
PEER_TIMEOUT = 60
GATEWAY = "/svcs/hotmail/httpmail.asp"
PROXY_REFUSED = "-ERR Proxy authentication failed"
PROXY_USER = "office user"
PROXY_PASSWORD = "pr0xy p@ss"
REALM = "vazivod test proxy"  # tests/peers/squid.sh's

CERTS = None


def setUpModule():
    global CERTS
    CERTS = make_test_certs(PEER_TIMEOUT)


def tearDownModule():
    shutil.rmtree(CERTS, ignore_errors=True)


def write_password_file(path, scheme):
    if scheme == "basic":
        subprocess.run(["htpasswd", "-b", "-c", "-m", path, PROXY_USER,
                        PROXY_PASSWORD], check=True, timeout=PEER_TIMEOUT,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    else:
        ha1 = hashlib.md5(("%s:%s:%s" % (PROXY_USER, REALM, PROXY_PASSWORD))
                          .encode()).hexdigest()
        with open(path, "w") as f:
            f.write("%s:%s:%s\n" % (PROXY_USER, REALM, ha1))
    os.chmod(path, 0o644)  # squid's helpers run as squid's user


class ProxyAuthTest(E2ETestCase):

    def setUp(self):
        super().setUp()
        self.squid_dir = os.path.join(self.tmp, "squid")
        self.apache_dir = os.path.join(self.tmp, "apache")
        self.apache_started = False
        self.tls_port = free_port()

    def start_squid(self, scheme):
        passwords = os.path.join(self.tmp, "proxy-users")
        write_password_file(passwords, scheme)
        self.addCleanup(self.stop_squid)
        done = subprocess.run(
            ["sh", SQUID_SH, "start", self.squid_dir, "auto", "connect",
             "%s=%s" % (scheme, passwords)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            timeout=PEER_TIMEOUT)
        self.assertEqual(done.returncode, 0,
                         "squid did not start: %s" % done.stderr.decode())
        return int(done.stdout.split()[-1])

    def stop_squid(self):
        subprocess.run(["sh", SQUID_SH, "stop", self.squid_dir],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=PEER_TIMEOUT)

    def stop_apache(self):
        if self.apache_started:
            subprocess.run(["sh", APACHE_HTTPS_SH, "stop", self.apache_dir],
                           stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=PEER_TIMEOUT)

    def start(self, scheme, secure, password, settings=None):
        proxy_port = self.start_squid(scheme)
        # The headless bridge takes the password from its environment.
        os.environ["VAZIVOD_PROXY_PASSWORD"] = password
        self.addCleanup(os.environ.pop, "VAZIVOD_PROXY_PASSWORD", None)
        settings = dict(settings or {}, ProxyUser=PROXY_USER)
        server_args = []
        if secure:
            settings.update({
                "HttpServer": "https://localhost:%d%s" % (self.tls_port,
                                                          GATEWAY),
                "TrustedCAFile": os.path.join(CERTS, "ca.crt")})
            server_args = ["--public-url",
                           "https://localhost:%d" % self.tls_port]
        stack = self.start_stack(server_args=server_args, settings=settings,
                                 proxy_port=proxy_port)
        if secure:
            # apache_https.sh wants six listeners; only the first is used.
            ports = [self.tls_port] + [free_port() for _ in range(5)]
            self.addCleanup(self.stop_apache)
            done = subprocess.run(
                ["sh", APACHE_HTTPS_SH, "start", self.apache_dir,
                 str(stack.http_port), CERTS,
                 ",".join(str(p) for p in ports)],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                timeout=PEER_TIMEOUT)
            self.assertEqual(done.returncode, 0, "Apache did not start: %s"
                             % done.stderr.decode())
            self.apache_started = True
        return stack

    def squid_log(self):
        self.stop_squid()  # flushes its log
        log = read_text(os.path.join(self.squid_dir, "access.log"))
        self._report += "---- squid access.log\n" + log
        return log

    def bridge_log(self, stack):
        return read_text(stack.bridge.stderr_path)

    def session(self, scheme, secure):
        stack = self.start(scheme, secure, PROXY_PASSWORD)
        messages = stack.messages
        client = Pop3Raw(stack.pop3_port, timeout=2 * STEP_TIMEOUT)
        self.addCleanup(client.close)
        self.assertEqual(client.login(), MAILDROP_READY)
        for number in (1, 2, 6):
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
        stack.wait_sessions_removed(1)
        log = self.squid_log()
        # squid logs the proxy user of each request it let through.
        user = re.escape(PROXY_USER)
        if secure:
            passed = re.findall(r"(?m) CONNECT localhost:%d %s " % (
                self.tls_port, user), log)
            self.assertGreaterEqual(len(passed), 1, log)
            self.assertNotRegex(log, r"(?m) (?:PROPFIND|MOVE) ")
        else:
            origin = re.escape("http://127.0.0.1:%d/" % stack.http_port)
            for method in ("PROPFIND", "GET", "MOVE"):
                self.assertRegex(log, r"(?m) %s %s\S* %s " % (
                    method, origin, user), "no %s let through" % method)
            through = re.findall(r"(?m) (?:PROPFIND|GET|MOVE) %s\S* %s " % (
                origin, user), log)
            self.assertEqual(len(through), len(stack.requests()))
            # After the first challenge every request is answered ahead:
            # one refusal in all (and squid.sh's probe at start-up).
            denied = [line for line in log.splitlines()
                      if " TCP_DENIED/407 " in line
                      and "http://127.0.0.1:1/" not in line]
            self.assertEqual(len(denied), 1, log)
        # The proxy's credentials never reached the service.
        for request in stack.requests():
            self.assertNotEqual(request.get("user"), PROXY_USER, request)
        self.assertNotIn(PROXY_PASSWORD, self.bridge_log(stack))

    def wrong_password(self, scheme, secure):
        stack = self.start(scheme, secure, "not the password")
        client = Pop3Raw(stack.pop3_port)
        self.addCleanup(client.close)
        self.assertEqual(client.login(), PROXY_REFUSED)
        refusal = "THTTPClient: the proxy 127.0.0.1:"
        wait_for(lambda: "refused the proxy credentials" in
                 self.bridge_log(stack), STEP_TIMEOUT,
                 "the log line of the refusal")
        log = self.bridge_log(stack)
        self.assertRegex(log, re.escape(refusal) + r"\d+ refused the proxy "
                         r"credentials \(407 to (?:PROPFIND|CONNECT) ")
        self.assertNotIn("not the password", log)
        self.assertNotIn(PROXY_PASSWORD, log)
        # Nothing reached the service; the proxy saw the two tries (and
        # squid.sh's probe at start-up, also refused).
        self.assertEqual(stack.requests(), [])
        squid = self.squid_log()
        denied = [line for line in squid.splitlines()
                  if " TCP_DENIED/407 " in line
                  and "http://127.0.0.1:1/" not in line]
        self.assertEqual(len(denied), 2, squid)


    def test_mail_sent_through_the_proxy(self):
        """A message submitted over SMTP is posted through the same
        authenticating proxy, with the proxy's credentials."""
        stack, smtp_port = self.start_with_smtp(
            lambda settings: self.start("basic", False, PROXY_PASSWORD,
                                        settings=settings))
        message = b"Subject: through the proxy\r\n\r\nbody\r\n"
        with smtplib.SMTP("127.0.0.1", smtp_port,
                          timeout=STEP_TIMEOUT) as client:
            client.login(USER, PASSWORD)
            self.assertEqual(client.sendmail("a@example.org",
                                             ["b@example.org"], message), {})
        self.assertEqual(stack.folder_names("sentitems"), ["0001-sent.eml"])
        log = self.squid_log()
        origin = re.escape("http://127.0.0.1:%d/" % stack.http_port)
        self.assertRegex(log, r"(?m) POST %s\S* %s " % (
            origin, re.escape(PROXY_USER)), "the post was not let through")
        self.assertNotIn(PROXY_PASSWORD, self.bridge_log(stack))


def _add(scheme, secure):
    kind = "https" if secure else "http"

    def test_session(self):
        self.session(scheme, secure)

    def test_wrong(self):
        self.wrong_password(scheme, secure)
    test_session.__name__ = "test_%s_%s_session" % (scheme, kind)
    test_wrong.__name__ = "test_%s_%s_wrong_password" % (scheme, kind)
    setattr(ProxyAuthTest, test_session.__name__, test_session)
    setattr(ProxyAuthTest, test_wrong.__name__, test_wrong)


for _scheme in ("basic", "digest"):
    for _secure in (False, True):
        _add(_scheme, _secure)


if __name__ == "__main__":
    main()
