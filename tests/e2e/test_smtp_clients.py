#!/usr/bin/env python3
"""Mail submitted over SMTP to the bridge reaches the sample service's send
gateway: Python's smtplib, curl, swaks and msmtp as clients, s-nail as a
mail client that sends with its own SMTP, a byte-exact socket client for
the dialogue's replies.

Run: python3 tests/e2e/test_smtp_clients.py --bin build/bin
"""

import base64
import email
import email.policy
import os
import shutil
import smtplib
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from e2e_harness import (  # noqa: E402
    PASSWORD, STEP_TIMEOUT, USER, WINE_PREFIX, E2ETestCase, main,
    read_text, wait_for)

MESSAGE = (b"From: a@example.org\r\nTo: b@example.org\r\nSubject: hi\r\n\r\n"
           b".a line that starts with a dot\r\n..two dots\r\n\xe4 8-bit\r\n"
           b"last\r\n")
ENVELOPE = (b"MAIL FROM:<a@example.org>\r\nRCPT TO:<b@example.org>\r\n"
            b"RCPT TO:<c@example.org>\r\n\r\n")


def stuffed(data):
    return b"\r\n".join(b"." + l if l.startswith(b".") else l
                        for l in data.split(b"\r\n"))


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


class SmtpCase(E2ETestCase):

    def start(self, server_args=(), password=PASSWORD):
        self.stack, self.smtp_port = self.start_with_smtp(
            lambda settings: self.start_stack(server_args=server_args, password=password,
                                              settings=settings))

    def folder(self, name):
        path = os.path.join(self.stack.mailbox, name)
        if not os.path.isdir(path):
            return []
        out = []
        for n in sorted(os.listdir(path)):
            if n.endswith(".eml") and n.endswith("-sent.eml"):
                with open(os.path.join(path, n), "rb") as f:
                    out.append(f.read())
        return out

    def posts(self):
        return [r for r in self.stack.requests() if r["method"] == "POST"]


class RawDialogue:
    """Line-exact SMTP client over loopback."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port),
                                             timeout=STEP_TIMEOUT)
        self.kept = b""

    def send(self, data):
        self.sock.sendall(data)

    def reply(self):
        """One whole reply (all its lines), as bytes."""
        out = b""
        while True:
            while b"\r\n" not in self.kept:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return out + self.kept
                self.kept += chunk
            line, self.kept = self.kept.split(b"\r\n", 1)
            out += line + b"\r\n"
            if len(line) < 4 or line[3:4] != b"-":
                return out

    def close(self):
        self.sock.close()


class SmtplibTest(SmtpCase):

    def test_message_arrives_byte_for_byte_with_envelope_and_sent_copy(self):
        self.start()
        with smtplib.SMTP("127.0.0.1", self.smtp_port,
                          timeout=STEP_TIMEOUT) as client:
            client.login(USER, PASSWORD)
            refused = client.sendmail("a@example.org",
                                      ["b@example.org", "c@example.org"],
                                      MESSAGE)
        self.assertEqual(refused, {})
        self.assertEqual(self.folder("outgoing"), [ENVELOPE + MESSAGE])
        self.assertEqual(self.folder("sentitems"), [MESSAGE])

    def test_no_credential_in_the_bridge_output(self):
        """AUTH PLAIN (smtplib's choice) and AUTH LOGIN: neither the password
        nor its Base64 forms appear in what the bridge writes."""
        secret = "Sm7p-only-Here.94"
        self.start(password=secret)
        with smtplib.SMTP("127.0.0.1", self.smtp_port,
                          timeout=STEP_TIMEOUT) as client:
            client.login(USER, secret)
            client.sendmail("a@example.org", ["b@example.org"], MESSAGE)
        c = RawDialogue(self.smtp_port)
        self.addCleanup(c.close)
        c.reply()
        for line in (b"EHLO x\r\n", b"AUTH LOGIN\r\n",
                     base64.b64encode(USER.encode()) + b"\r\n",
                     base64.b64encode(secret.encode()) + b"\r\n"):
            c.send(line)
            last = c.reply()
        self.assertTrue(last.startswith(b"235 "), last)
        c.send(b"QUIT\r\n")
        c.reply()
        self.stack.wait_sessions_removed(2)
        written = "".join(read_text(p.stdout_path) + read_text(p.stderr_path)
                          for p in self.stack.processes if p is self.stack.bridge)
        self.assertIn("Session 2 removed", written)
        for form in (secret, base64.b64encode(secret.encode()).decode(),
                     base64.b64encode(("\0%s\0%s" % (USER, secret)).encode()).decode()):
            self.assertNotIn(form, written)

    def test_wrong_password_gets_535_and_nothing_is_posted(self):
        self.start()
        with smtplib.SMTP("127.0.0.1", self.smtp_port,
                          timeout=STEP_TIMEOUT) as client:
            with self.assertRaises(smtplib.SMTPAuthenticationError) as caught:
                client.login(USER, "wrong")
            self.assertEqual(caught.exception.smtp_code, 535)
        self.assertEqual(self.posts(), [])
        self.assertEqual(self.folder("outgoing"), [])

    def test_refused_post_gets_554_with_the_status(self):
        self.start(server_args=["--refuse-send"])
        with smtplib.SMTP("127.0.0.1", self.smtp_port,
                          timeout=STEP_TIMEOUT) as client:
            client.login(USER, PASSWORD)
            with self.assertRaises(smtplib.SMTPDataError) as caught:
                client.sendmail("a@example.org", ["b@example.org"], MESSAGE)
        self.assertEqual(caught.exception.smtp_code, 554)
        self.assertIn(b"HTTP 403", caught.exception.smtp_error)
        self.assertEqual(self.folder("sentitems"), [])

    def test_no_send_gateway_refuses_mail_with_554(self):
        self.start(server_args=["--no-sendmsg"])
        with smtplib.SMTP("127.0.0.1", self.smtp_port,
                          timeout=STEP_TIMEOUT) as client:
            client.login(USER, PASSWORD)
            code, text = client.mail("a@example.org")
        self.assertEqual(code, 554)
        self.assertIn(b"hm:sendmsg", text)


class CurlTest(SmtpCase):

    def test_curl_upload_arrives_with_envelope(self):
        self.assertIsNotNone(shutil.which("curl"),
                             "curl not installed: apt-get install curl")
        self.start()
        path = os.path.join(self.tmp, "message.eml")
        with open(path, "wb") as f:
            f.write(MESSAGE)
        done = subprocess.run(
            ["curl", "-sS", "--max-time", str(STEP_TIMEOUT),
             "smtp://127.0.0.1:%d" % self.smtp_port,
             "--mail-from", "a@example.org", "--mail-rcpt", "b@example.org",
             "--mail-rcpt", "c@example.org", "-u", "%s:%s" % (USER, PASSWORD),
             "-T", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            timeout=STEP_TIMEOUT + 10)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.folder("outgoing"), [ENVELOPE + MESSAGE])
        self.assertEqual(self.folder("sentitems"), [MESSAGE])


class SwaksTest(SmtpCase):

    def test_swaks_with_auth_plain_arrives_with_envelope(self):
        self.assertIsNotNone(shutil.which("swaks"),
                             "swaks not installed: apt-get install swaks")
        self.start()
        path = os.path.join(self.tmp, "message.eml")
        # swaks ends the data with CR LF . CR LF of its own: the file holds
        # the message without its last line end.
        with open(path, "wb") as f:
            f.write(MESSAGE[:-2])
        done = subprocess.run(
            ["swaks", "--server", "127.0.0.1", "--port", str(self.smtp_port),
             "--auth", "PLAIN", "--auth-user", USER, "--auth-password", PASSWORD,
             "--from", "a@example.org", "--to", "b@example.org,c@example.org",
             "--data", path, "--timeout", str(STEP_TIMEOUT)],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            timeout=STEP_TIMEOUT + 10)
        self.assertEqual(done.returncode, 0, done.stdout[-2000:])
        self.assertEqual(self.folder("outgoing"), [ENVELOPE + MESSAGE])
        self.assertEqual(self.folder("sentitems"), [MESSAGE])

    def test_swaks_with_a_wrong_password_posts_nothing(self):
        self.assertIsNotNone(shutil.which("swaks"),
                             "swaks not installed: apt-get install swaks")
        self.start()
        done = subprocess.run(
            ["swaks", "--server", "127.0.0.1", "--port", str(self.smtp_port),
             "--auth", "LOGIN", "--auth-user", USER, "--auth-password", "wrong",
             "--from", "a@example.org", "--to", "b@example.org",
             "--timeout", str(STEP_TIMEOUT)],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            timeout=STEP_TIMEOUT + 10)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn(b"<** 535 ", done.stdout)
        self.assertEqual(self.posts(), [])


class MsmtpTest(SmtpCase):

    def test_msmtp_arrives_with_envelope(self):
        self.assertIsNotNone(shutil.which("msmtp"),
                             "msmtp not installed: apt-get install msmtp")
        self.start()
        done = subprocess.run(
            ["msmtp", "-C", "/dev/null", "--host=127.0.0.1",
             "--port=%d" % self.smtp_port, "--auth=plain", "--tls=off",
             # The message goes as given: no Date or Message-ID added.
             "--set-date-header=off", "--set-msgid-header=off",
             "--user=" + USER, "--passwordeval=printf %s" % PASSWORD,
             "--from=a@example.org", "b@example.org", "c@example.org"],
            input=MESSAGE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            timeout=STEP_TIMEOUT + 10)
        self.assertEqual(done.returncode, 0, done.stdout[-2000:])
        self.assertEqual(self.folder("outgoing"), [ENVELOPE + MESSAGE])
        self.assertEqual(self.folder("sentitems"), [MESSAGE])


class SnailTest(SmtpCase):
    """s-nail composes a message with an attachment and sends it by its own
    SMTP; its record of what it sent (an mbox, LF line ends) is what must
    arrive."""

    def test_s_nail_message_with_attachment_arrives_as_sent(self):
        self.assertIsNotNone(shutil.which("s-nail"),
                             "s-nail not installed: apt-get install s-nail")
        self.start()
        attachment = os.path.join(self.tmp, "report.bin")
        data = bytes((i * 31 + i // 7) & 0xFF for i in range(300000))
        with open(attachment, "wb") as f:
            f.write(data)
        record = os.path.join(self.tmp, "sent.mbox")
        text = b"Hello,\n.a line that starts with a dot\n..and two\nthe file.\n"
        done = subprocess.run(
            ["s-nail", "-:/", "-Sv15-compat", "-Ssendwait",
             "-Smta=smtp://%s:%s@127.0.0.1:%d" % (USER, PASSWORD,
                                                  self.smtp_port),
             "-Ssmtp-auth=plain", "-Sfrom=a@example.org",
             "-Shostname=example.org", "-Srecord=" + record,
             "-s", "the report", "-a", attachment,
             "b@example.org", "c@example.org"],
            input=text, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            env=dict(os.environ, HOME=self.tmp, MAILRC="/dev/null",
                     LC_ALL="C.UTF-8"),
            timeout=STEP_TIMEOUT + 10)
        self.assertEqual(done.returncode, 0, done.stdout[-2000:])
        # The record: a "From " line, the message, an empty line.
        with open(record, "rb") as f:
            recorded = f.read()
        self.assertTrue(recorded.startswith(b"From "), recorded[:80])
        sent = recorded.split(b"\n", 1)[1]
        self.assertTrue(sent.endswith(b"\n\n"))
        sent = sent[:-1].replace(b"\n", b"\r\n")
        self.assertSameBytes(self.folder("outgoing"),
                             [ENVELOPE + sent], "the post")
        self.assertSameBytes(self.folder("sentitems"), [sent],
                             "the sent-items copy")
        # And it is the message composed: the text and the file.
        message = email.message_from_bytes(self.folder("sentitems")[0],
                                           policy=email.policy.compat32)
        parts = [p for p in message.walk() if not p.is_multipart()]
        self.assertEqual(message["Subject"], "the report")
        self.assertEqual(parts[0].get_payload(decode=True),
                         text.replace(b"\n", b"\r\n"))
        self.assertEqual(parts[1].get_payload(decode=True), data)


class DialogueTest(SmtpCase):

    def test_reply_codes_of_the_command_table(self):
        self.start()
        c = RawDialogue(self.smtp_port)
        self.addCleanup(c.close)
        self.assertTrue(c.reply().startswith(b"220 "))
        table = [
            (b"MAIL FROM:<a@example.org>\r\n", b"503 "),
            (b"EHLO\r\n", b"501 "),
            (b"EHLO client.example\r\n", b"250-"),
            (b"MAIL FROM:<a@example.org>\r\n", b"530 "),
            (b"RCPT TO:<b@example.org>\r\n", b"530 "),
            (b"AUTH CRAM-MD5\r\n", b"504 "),
            (b"AUTH PLAIN !!!!\r\n", b"501 "),
            (b"X" * 5000 + b"\r\n", b"500 Line too long"),
            (b"WHAT\r\n", b"500 "),
            (b"AUTH LOGIN\r\n", b"334 VXNlcm5hbWU6"),
            (b"ZGVtbw==\r\n", b"334 UGFzc3dvcmQ6"),
            (b"ZGVtbw==\r\n", b"235 "),
            (b"AUTH PLAIN AGRlbW8AZGVtbw==\r\n", b"503 "),
            (b"RCPT TO:<b@example.org>\r\n", b"503 "),
            (b"DATA\r\n", b"503 "),
            (b"MAIL FROM:a@example.org\r\n", b"501 "),
            (b"MAIL FROM:<a@example.org> SIZE=999999999999\r\n", b"552 "),
            (b"MAIL FROM:<a@example.org> SIZE=10\r\n", b"250 "),
            (b"MAIL FROM:<a@example.org>\r\n", b"503 "),
            (b"DATA\r\n", b"503 "),
            (b"RCPT TO:<>\r\n", b"501 "),
            (b"RSET\r\n", b"250 "),
            (b"NOOP\r\n", b"250 "),
            (b"QUIT\r\n", b"221 "),
        ]
        for command, expected in table:
            c.send(command)
            got = c.reply()
            self.assertTrue(got.startswith(expected),
                            "%r -> %r, want %r" % (command[:40], got, expected))
        self.assertEqual(self.posts(), [])

    def test_pipelined_transaction_in_one_write(self):
        self.start()
        c = RawDialogue(self.smtp_port)
        self.addCleanup(c.close)
        c.reply()
        c.send(b"EHLO x\r\nAUTH PLAIN AGRlbW8AZGVtbw==\r\n"
               b"MAIL FROM:<a@example.org>\r\nRCPT TO:<b@example.org>\r\n"
               b"RCPT TO:<c@example.org>\r\nDATA\r\n" + stuffed(MESSAGE)
               + b".\r\nQUIT\r\n")
        codes = [c.reply()[:3] for _ in range(8)]
        self.assertEqual(codes, [b"250", b"235", b"250", b"250", b"250",
                                 b"354", b"250", b"221"])
        self.assertEqual(self.folder("outgoing"), [ENVELOPE + MESSAGE])

    def test_client_dropping_during_data_posts_nothing(self):
        self.start()
        c = RawDialogue(self.smtp_port)
        c.reply()
        c.send(b"EHLO x\r\nAUTH PLAIN AGRlbW8AZGVtbw==\r\n"
               b"MAIL FROM:<a@example.org>\r\nRCPT TO:<b@example.org>\r\n"
               b"DATA\r\n")
        codes = [c.reply()[:3] for _ in range(5)]
        self.assertEqual(codes[-1], b"354")
        c.send(b"Subject: half\r\n\r\nthe first half\r\n")
        c.close()
        self.stack.wait_sessions_removed(1)
        self.assertEqual(self.posts(), [])
        self.assertEqual(self.folder("outgoing"), [])


def attachment_message(size):
    """A message with a Base64 attachment of about size octets."""
    raw = bytes((i * 7 + i // 251) & 0xFF for i in range(size * 3 // 4))
    body = base64.encodebytes(raw).replace(b"\n", b"\r\n")
    return (b"From: a@example.org\r\nTo: b@example.org\r\nSubject: big\r\n"
            b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b1\r\n"
            b"\r\n--b1\r\nContent-Type: text/plain\r\n\r\nsee the file\r\n"
            b"--b1\r\nContent-Type: application/octet-stream\r\n"
            b"Content-Transfer-Encoding: base64\r\n\r\n" + body +
            b"--b1--\r\n")


def memory_kb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s for process %d" % (field, pid))


class StreamingTest(SmtpCase):
    """The message goes to the service while it arrives."""

    def bridge_pid(self):
        if WINE_PREFIX:
            self.skipTest("the bridge's memory is read from /proc (Linux)")
        return self.stack.bridge.popen.pid

    def test_20mb_attachment_arrives_whole_with_memory_bounded(self):
        self.start()
        pid = self.bridge_pid()
        message = attachment_message(20 << 20)
        with smtplib.SMTP("127.0.0.1", self.smtp_port,
                          timeout=STEP_TIMEOUT) as client:
            client.login(USER, PASSWORD)
            idle_kb = memory_kb(pid, "VmRSS")
            refused = client.sendmail("a@example.org", ["b@example.org"],
                                      message)
        self.assertEqual(refused, {})
        peak_kb = memory_kb(pid, "VmHWM")
        sys.stderr.write("\n  bridge: idle %d KB, peak %d KB for a %d-octet "
                         "message\n" % (idle_kb, peak_kb, len(message)))
        self.assertLess(peak_kb - idle_kb, 12 * 1024,
                        "the bridge's peak memory above idle")
        self.assertSameBytes(self.folder("outgoing"),
                             [b"MAIL FROM:<a@example.org>\r\n"
                              b"RCPT TO:<b@example.org>\r\n\r\n" + message],
                             "the post")
        self.assertSameBytes(self.folder("sentitems"), [message],
                             "the sent-items copy")

    def test_drop_during_a_large_data_leaves_the_post_unfinished(self):
        """The post has started (the service sees its body break off) and
        nothing is stored."""
        self.start()
        c = RawDialogue(self.smtp_port)
        c.reply()
        c.send(b"EHLO x\r\nAUTH PLAIN AGRlbW8AZGVtbw==\r\n"
               b"MAIL FROM:<a@example.org>\r\nRCPT TO:<b@example.org>\r\n"
               b"DATA\r\n")
        codes = [c.reply()[:3] for _ in range(5)]
        self.assertEqual(codes[-1], b"354")
        c.send(attachment_message(2 << 20)[:-20])
        c.close()
        self.stack.wait_sessions_removed(1)
        wait_for(lambda: b"request body broke off" in read_bytes(
            self.stack.server.stderr_path), STEP_TIMEOUT,
            "the service to see the post break off")
        self.assertEqual(self.posts(), [])
        self.assertEqual(self.folder("outgoing"), [])
        self.assertEqual(self.folder("sentitems"), [])


if __name__ == "__main__":
    main()
