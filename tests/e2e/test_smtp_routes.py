#!/usr/bin/env python3
"""Mail submitted over SMTP to the bridge along the ways the POP3 side
reaches the service: Apache with Digest checked strictly in front of the
mailbox application (tools/sample_mailbox/httpmail_app.py; nonce counts
checked, nonces stale after 2 s), through squid as the proxy, and over
https (Apache with mod_ssl before the sample service, the test CA trusted
through TrustedCAFile). Each message arrives in outgoing with its envelope
and once in sent items, byte for byte; a wrong password posts nothing, a
refusing gateway gives 554, a client gone during DATA stores nothing.

Run: python3 tests/e2e/test_smtp_routes.py --bin build/bin
"""

import os
import re
import shutil
import smtplib
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from e2e_harness import (  # noqa: E402
    PASSWORD, ROOT, SQUID_SH, STEP_TIMEOUT, USER, E2ETestCase, free_port,
    main, make_test_certs, read_text, wait_for)
from test_smtp_clients import (  # noqa: E402
    MESSAGE, RawDialogue, attachment_message)
from test_strict_apache import (  # noqa: E402
    APACHE_PASSWORD, APACHE_USER, COMPLAINTS, NONCE_LIFETIME, ApacheStack)

APACHE_HTTPS_SH = os.path.join(ROOT, "tests", "peers", "apache_https.sh")
PEER_TIMEOUT = 60
SENDER = "a@example.org"
RECIPIENTS = ["b@example.org", "c@example.org"]
DOTS = (b"From: a@example.org\r\nTo: b@example.org\r\nSubject: dots\r\n\r\n"
        b".\r\n..\r\n.leading dot\r\n\xc3\xa4 8-bit\r\n \r\n\r\n")


def envelope(sender, recipients):
    return (b"MAIL FROM:<%s>\r\n" % sender.encode()
            + b"".join(b"RCPT TO:<%s>\r\n" % r.encode() for r in recipients)
            + b"\r\n")


def sent_files(mailbox, folder):
    """The contents of folder's *-sent.eml files, in their order."""
    path = os.path.join(mailbox, folder)
    if not os.path.isdir(path):
        return []
    out = []
    for name in sorted(os.listdir(path)):
        if name.endswith("-sent.eml"):
            with open(os.path.join(path, name), "rb") as f:
                out.append(f.read())
    return out


class SmtpApacheStack(ApacheStack):
    """The bridge with its SMTP port before Apache's /mail/."""

    def __init__(self, folder, apache_env=None, **kwargs):
        super().__init__(folder, count=2, **kwargs)
        self.smtp_port = free_port()
        self.apache_env = apache_env or {}

    def start(self):
        saved = {k: os.environ.get(k) for k in self.apache_env}
        os.environ.update(self.apache_env)  # apache.sh's switches
        try:
            super().start()
        finally:
            for key, value in saved.items():
                if value is None:
                    os.environ.pop(key, None)
                else:
                    os.environ[key] = value

    def _start_bridge(self, values, settings_port):
        values = dict(values, SMTPPort=self.smtp_port)
        super()._start_bridge(values, settings_port)
        wait_for(lambda: ("SMTP listening on port %d" % self.smtp_port)
                 in self.bridge.stdout(), STEP_TIMEOUT, "SMTP port")


class SmtpRouteCase(E2ETestCase):

    def send(self, port, messages, user=USER, password=PASSWORD,
             pause_before_last=0):
        """Sends each message in one SMTP session; the pause lets the
        service's nonce go stale before the last one."""
        with smtplib.SMTP("127.0.0.1", port, timeout=STEP_TIMEOUT) as client:
            client.login(user, password)
            for number, message in enumerate(messages):
                if pause_before_last and number == len(messages) - 1:
                    until = time.monotonic() + pause_before_last
                    wait_for(lambda: time.monotonic() > until,
                             pause_before_last + 5, "the pause")
                self.assertEqual(
                    client.sendmail(SENDER, RECIPIENTS, message), {})

    def assertStored(self, mailbox, messages):
        posts = sent_files(mailbox, "outgoing")
        copies = sent_files(mailbox, "sentitems")
        self.assertEqual((len(posts), len(copies)),
                         (len(messages), len(messages)))
        for number, message in enumerate(messages):
            self.assertSameBytes(posts[number],
                                 envelope(SENDER, RECIPIENTS) + message,
                                 "post %d in outgoing" % (number + 1))
            self.assertSameBytes(copies[number], message,
                                 "sent-items copy %d" % (number + 1))


class StrictApacheSmtpTest(SmtpRouteCase):

    def start_apache(self, apache_env=None):
        folder = os.path.join(self.tmp, "stack%d" % len(self.stacks))
        os.makedirs(folder)
        os.chmod(folder, 0o755)  # Apache serves as www-data
        stack = SmtpApacheStack(folder, apache_env=apache_env,
                                password=APACHE_PASSWORD)
        self.stacks.append(stack)
        stack.start()
        return stack

    def test_messages_arrive_through_strict_digest_and_a_stale_nonce(self):
        stack = self.start_apache()
        messages = [MESSAGE, DOTS, attachment_message(2 << 20), MESSAGE]
        self.send(stack.smtp_port, messages, APACHE_USER, APACHE_PASSWORD,
                  pause_before_last=NONCE_LIFETIME + 1)
        self.assertStored(stack.mailbox, messages)
        posts = re.findall(r'"POST /mail/svcs/hotmail/sendmsg\.asp '
                           r'HTTP/1\.1" (\d+)', stack.access_log())
        self.assertEqual(posts.count("200"), len(messages), posts)
        self.assertNotRegex(stack.error_log(), COMPLAINTS)

    def test_wrong_password_gets_535_and_nothing_is_posted(self):
        stack = self.start_apache()
        with smtplib.SMTP("127.0.0.1", stack.smtp_port,
                          timeout=STEP_TIMEOUT) as client:
            with self.assertRaises(smtplib.SMTPAuthenticationError) as caught:
                client.login(APACHE_USER, "wrong")
        self.assertEqual(caught.exception.smtp_code, 535)
        self.assertNotIn("POST", stack.access_log())
        self.assertEqual(sent_files(stack.mailbox, "outgoing"), [])

    def test_refusing_gateway_gets_554_with_the_status(self):
        stack = self.start_apache({"HTTPMAIL_REFUSE_SEND": "1"})
        with smtplib.SMTP("127.0.0.1", stack.smtp_port,
                          timeout=STEP_TIMEOUT) as client:
            client.login(APACHE_USER, APACHE_PASSWORD)
            with self.assertRaises(smtplib.SMTPDataError) as caught:
                client.sendmail(SENDER, RECIPIENTS, MESSAGE)
        self.assertEqual(caught.exception.smtp_code, 554)
        self.assertIn(b"HTTP 403 Forbidden", caught.exception.smtp_error)
        self.assertEqual(sent_files(stack.mailbox, "outgoing"), [])
        self.assertEqual(sent_files(stack.mailbox, "sentitems"), [])

    def test_client_gone_during_data_stores_nothing(self):
        stack = self.start_apache()
        c = RawDialogue(stack.smtp_port)
        c.reply()
        c.send(b"EHLO x\r\nAUTH PLAIN AGFsaWNlAHNlY3JldCBwdw==\r\n"
               b"MAIL FROM:<a@example.org>\r\nRCPT TO:<b@example.org>\r\n"
               b"DATA\r\n")
        codes = [c.reply()[:3] for _ in range(5)]
        self.assertEqual(codes, [b"250", b"235", b"250", b"250", b"354"])
        c.send(attachment_message(1 << 20)[:-20])
        c.close()
        stack.wait_sessions_removed(1)
        # The post had started: the application sees its body break off.
        wait_for(lambda: "request body broke off" in stack.error_log(),
                 STEP_TIMEOUT, "the application to see the post break off")
        wait_for(lambda: "sendmsg.asp" in stack.access_log(), STEP_TIMEOUT,
                 "Apache to log the post")
        self.assertNotRegex(stack.access_log(), r"sendmsg\.asp [^\n]*\" 200")
        self.assertEqual(sent_files(stack.mailbox, "outgoing"), [])
        self.assertEqual(sent_files(stack.mailbox, "sentitems"), [])


class SquidSmtpTest(SmtpRouteCase):

    def setUp(self):
        super().setUp()
        self.squid_dir = os.path.join(self.tmp, "squid")
        self.addCleanup(self.stop_squid)
        done = subprocess.run(["sh", SQUID_SH, "start", self.squid_dir,
                               "auto"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=PEER_TIMEOUT)
        self.assertEqual(done.returncode, 0,
                         "squid did not start: %s" % done.stderr.decode())
        self.proxy_port = int(done.stdout.split()[-1])

    def stop_squid(self):
        subprocess.run(["sh", SQUID_SH, "stop", self.squid_dir],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=PEER_TIMEOUT)

    def test_messages_go_through_squid(self):
        stack, smtp_port = self.start_with_smtp(
            lambda settings: self.start_stack(proxy_port=self.proxy_port,
                                              settings=settings))
        messages = [MESSAGE, attachment_message(2 << 20), DOTS]
        self.send(smtp_port, messages)
        self.assertStored(stack.mailbox, messages)
        self.stop_squid()  # flushes its log
        log = read_text(os.path.join(self.squid_dir, "access.log"))
        self._report += "---- squid access.log\n" + log
        origin = "http://127.0.0.1:%d/svcs/hotmail/sendmsg.asp" \
            % stack.http_port
        self.assertEqual(len(re.findall(r"(?m) POST %s" % re.escape(origin),
                                        log)), len(messages), log)
        posts = [r for r in stack.requests() if r["method"] == "POST"]
        self.assertEqual(len(posts), len(messages))


class HttpsSmtpTest(SmtpRouteCase):

    @classmethod
    def setUpClass(cls):
        cls.certs = make_test_certs(PEER_TIMEOUT)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.certs, ignore_errors=True)

    def stop_apache(self):
        subprocess.run(["sh", APACHE_HTTPS_SH, "stop", self.apache_dir],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=PEER_TIMEOUT)
        self._report += "---- apache access.log\n" + read_text(
            os.path.join(self.apache_dir, "logs", "access.log"))

    def start_https_stack(self, server_args=()):
        port = free_port()
        smtp_port = free_port()
        self.apache_dir = os.path.join(self.tmp, "apache")
        stack = self.start_stack(
            server_args=list(server_args)
            + ["--public-url", "https://localhost:%d" % port],
            settings={"HttpServer": "https://localhost:%d/svcs/hotmail/"
                      "httpmail.asp" % port,
                      "TrustedCAFile": os.path.join(self.certs, "ca.crt"),
                      "SMTPPort": smtp_port})
        self.addCleanup(self.stop_apache)
        done = subprocess.run(
            ["sh", APACHE_HTTPS_SH, "start", self.apache_dir,
             str(stack.http_port), self.certs, "%d,,,,," % port],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            timeout=PEER_TIMEOUT)
        self.assertEqual(done.returncode, 0,
                         "Apache did not start: %s" % done.stderr.decode())
        wait_for(lambda: ("SMTP listening on port %d" % smtp_port)
                 in stack.bridge.stdout(), STEP_TIMEOUT, "SMTP port")
        return stack, smtp_port

    def test_messages_go_over_https(self):
        stack, smtp_port = self.start_https_stack()
        messages = [MESSAGE, attachment_message(4 << 20), DOTS]
        self.send(smtp_port, messages)
        self.assertStored(stack.mailbox, messages)
        posts = [r for r in stack.requests() if r["method"] == "POST"]
        self.assertEqual(len(posts), len(messages))
        self.assertRegex(read_text(os.path.join(
            self.apache_dir, "logs", "access.log")),
            r'"POST /svcs/hotmail/sendmsg\.asp HTTP/1\.1" 200')

    def test_refused_post_over_https_gets_554(self):
        stack, smtp_port = self.start_https_stack(["--refuse-send"])
        with smtplib.SMTP("127.0.0.1", smtp_port,
                          timeout=STEP_TIMEOUT) as client:
            client.login(USER, PASSWORD)
            with self.assertRaises(smtplib.SMTPDataError) as caught:
                client.sendmail(SENDER, RECIPIENTS, MESSAGE)
        self.assertEqual(caught.exception.smtp_code, 554)
        self.assertIn(b"HTTP 403", caught.exception.smtp_error)
        self.assertEqual(sent_files(stack.mailbox, "outgoing"), [])


if __name__ == "__main__":
    main()
