#!/usr/bin/env python3
"""A large submission through the bridge's SMTP port, with its reference in
the same run.

Starts, each with a private configuration on free loopback ports, the
sample HTTPMail service (tools/sample_mailbox/server.py, Digest log-in, its
send gateway) and the bridge (vazivod-ovidad --port 0 with an SMTP port).
Then, --runs times each (the median is printed):
  - direct: curl POSTs the body the bridge would post (the envelope lines,
    an empty line, the message) to the send gateway, as message/rfc821 with
    "SAVEINSENT: t" and Digest credentials;
  - bridge: curl submits the same message over SMTP (AUTH, MAIL, RCPT,
    DATA with the message dot-stuffed) to the bridge, which posts it to the
    same gateway; the time runs to the reply after the end line, which the
    bridge gives once the service has answered.
Prints both times, both rates, the ratio bridge/direct and the bridge's
peak resident memory above its idle (VmHWM after a reset of the peak).
Each post is checked to have arrived whole; the stored copies are removed
between runs.

Prints figures only: it passes or fails nothing.

  python3 bench/smtp/bench_smtp.py --binary build/bin/vazivod-ovidad
      [--size-mb 20] [--runs 5]
"""

import argparse
import base64
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

for _name in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"):
    os.environ.pop(_name, None)

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SAMPLE = os.path.join(ROOT, "tools", "sample_mailbox")
MB = 1000 * 1000

# The process figures and the free port, as the relay benchmark takes them.
sys.path.insert(0, os.path.join(ROOT, "bench", "relay"))
from bench_relay import free_port, reset_peak, status_kb  # noqa: E402
STEP_TIMEOUT = 120.0
USER, PASSWORD = "bench", "pw"
SENDER, RECIPIENT = "a@example.org", "b@example.org"


def make_message(size):
    """A message with a Base64 attachment, about size octets in all."""
    raw = os.urandom(size * 3 // 4)
    body = base64.encodebytes(raw).replace(b"\n", b"\r\n")
    return (b"From: a@example.org\r\nTo: b@example.org\r\nSubject: bench\r\n"
            b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b1\r\n"
            b"\r\n--b1\r\nContent-Type: text/plain\r\n\r\nthe file\r\n"
            b"--b1\r\nContent-Type: application/octet-stream\r\n"
            b"Content-Transfer-Encoding: base64\r\n\r\n" + body + b"--b1--\r\n")


def wait_for(what, check, deadline_s=20.0):
    deadline = time.monotonic() + deadline_s
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    sys.exit("timed out waiting for %s" % what)


class Service:
    def __init__(self, work):
        self.mailbox = os.path.join(work, "mailbox")
        subprocess.run([sys.executable, os.path.join(SAMPLE, "make_demo.py"), self.mailbox],
                       check=True, stdout=subprocess.DEVNULL, timeout=STEP_TIMEOUT)
        port_file = os.path.join(work, "http.port")
        self.log = open(os.path.join(work, "service.log"), "wb")
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(SAMPLE, "server.py"), "--mailbox", self.mailbox,
             "--user", USER, "--password", PASSWORD, "--port", "0", "--port-file", port_file],
            stdout=self.log, stderr=self.log)

        def port():
            if self.proc.poll() is not None:
                sys.exit("the sample service ended at start-up")
            try:
                with open(port_file) as f:
                    text = f.read().strip()
            except OSError:
                return None
            return int(text) if text.isdigit() else None

        self.port = wait_for("the sample service", port)
        self.gateway = "http://127.0.0.1:%d/svcs/hotmail/httpmail.asp" % self.port
        self.sendmsg = "http://127.0.0.1:%d/svcs/hotmail/sendmsg.asp" % self.port

    def posts(self):
        """The stored posts' sizes, and removes them."""
        sizes = []
        for folder in ("outgoing", "sentitems"):
            path = os.path.join(self.mailbox, folder)
            if not os.path.isdir(path):
                continue
            for name in sorted(os.listdir(path)):
                if name.endswith("-sent.eml"):
                    full = os.path.join(path, name)
                    if folder == "outgoing":
                        sizes.append(os.path.getsize(full))
                    os.unlink(full)
        return sizes

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.log.close()


class Bridge:
    def __init__(self, binary, work, gateway):
        key = os.path.join(work, "config", "Quorvin", "Larkpen")
        os.makedirs(key, mode=0o700, exist_ok=True)
        self.smtp_port = free_port()
        path = os.path.join(key, "PellamSetting.reg")
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w",
                  newline="\r\n") as f:
            f.write("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Quorvin\\Larkpen\\PellamSetting]\n"
                    '"HttpServer"="%s"\n"SMTPPort"=dword:%08x\n' % (gateway, self.smtp_port))
        self.log_path = os.path.join(work, "bridge.log")
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(
            [binary, "--port", "0"], stdout=subprocess.PIPE, stderr=self.log,
            env=dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config")))
        seen = []
        while not any(line.startswith("Listening on port ") for line in seen):
            line = self.proc.stdout.readline().decode()
            if not line:
                sys.exit("the bridge did not start: %r (see %s)" % (seen, self.log_path))
            seen.append(line)
        if ("SMTP listening on port %d\n" % self.smtp_port) not in seen:
            sys.exit("the bridge does not listen for SMTP: %r" % seen)
        self.drain = subprocess.Popen(["cat"], stdin=self.proc.stdout, stdout=subprocess.DEVNULL)
        self.pid = self.proc.pid

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.drain.wait(timeout=10)
        self.log.close()


def timed(argv):
    started = time.monotonic()
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          timeout=STEP_TIMEOUT)
    seconds = time.monotonic() - started
    if done.returncode != 0:
        sys.exit("%s failed (%d): %s" % (argv[0], done.returncode, done.stderr.decode()))
    return seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--size-mb", type=int, default=20)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    if shutil.which("curl") is None:
        sys.exit("curl is not installed")

    work = tempfile.mkdtemp(prefix="bench-smtp-")
    parts = []
    try:
        service = Service(work)
        parts.append(service)
        bridge = Bridge(os.path.abspath(args.binary), work, service.gateway)
        parts.append(bridge)

        message = make_message(args.size_mb * MB)
        post = ("MAIL FROM:<%s>\r\nRCPT TO:<%s>\r\n\r\n" % (SENDER, RECIPIENT)).encode() + message
        message_path = os.path.join(work, "message.eml")
        post_path = os.path.join(work, "post.txt")
        with open(message_path, "wb") as f:
            f.write(message)
        with open(post_path, "wb") as f:
            f.write(post)

        direct_argv = [
            "curl", "-sS", "--fail", "--digest", "-u", "%s:%s" % (USER, PASSWORD),
            "-H", "Content-Type: message/rfc821", "-H", "SAVEINSENT: t",
            "--data-binary", "@" + post_path, service.sendmsg]
        smtp_argv = [
            "curl", "-sS", "smtp://127.0.0.1:%d" % bridge.smtp_port,
            "-u", "%s:%s" % (USER, PASSWORD), "--mail-from", SENDER,
            "--mail-rcpt", RECIPIENT, "--upload-file", message_path]

        idle_kb = status_kb(bridge.pid, "VmRSS")
        direct, ours, peaks = [], [], []
        for _ in range(args.runs):
            direct.append(timed(direct_argv))
            sizes = service.posts()
            if sizes != [len(post)]:
                sys.exit("the direct post did not arrive whole: %r" % sizes)

            reset_peak(bridge.pid)
            ours.append(timed(smtp_argv))
            peaks.append(status_kb(bridge.pid, "VmHWM"))
            sizes = service.posts()
            if sizes != [len(post)]:
                sys.exit("the bridge's post did not arrive whole: %r" % sizes)

        d, b = statistics.median(direct), statistics.median(ours)
        print("SMTP submission of a %d MB message, median of %d runs (MB = 10^6 octets; "
              "memory above the bridge's idle %d kB)" % (args.size_mb, args.runs, idle_kb))
        print("%-7s %10s %10s %10s %10s %8s %9s" % (
            "message", "direct s", "bridge s", "direct", "bridge", "b/direct", "peak"))
        print("%-7s %10s %10s %10s %10s %8s %9s" % (
            "", "", "", "MB/s", "MB/s", "time", "MB"))
        print("%4d MB %10.3f %10.3f %10.0f %10.0f %8.2f %9.1f" % (
            args.size_mb, d, b, len(post) / d / MB, len(post) / b / MB, b / d,
            (max(peaks) - idle_kb) / 1000.0))
        sys.stdout.flush()
    finally:
        for part in reversed(parts):
            try:
                part.stop()
            except Exception as e:  # noqa: BLE001 (figures only; stop the rest)
                print("stopping %s: %r" % (type(part).__name__, e), file=sys.stderr)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
