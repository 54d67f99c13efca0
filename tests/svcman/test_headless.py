#!/usr/bin/env python3
"""End-to-end tests of the headless service program (vazivod-ovidad) with
real POP3 clients: Python's poplib and curl's pop3:// support.

Each test starts the program on a free loopback port with its own settings
folder (XDG_CONFIG_HOME), whose HttpServer points at a closed loopback port,
so nothing ever leaves the machine. The program's standard output carries
the session lines, its standard error the log.
"""

import os
import poplib
import queue
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

for _name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
              "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"):
    os.environ.pop(_name, None)

BINARY = os.environ.get("VAZIVOD_OVIDAD", "")
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE_SERVER = os.path.join(ROOT, "tools", "sample_mailbox", "server.py")
DEMO_INBOX = os.path.join(ROOT, "tools", "demo_mailbox", "inbox")
sys.path.insert(0, os.path.join(ROOT, "tests", "common"))
from free_port import free_port as common_free_port  # noqa: E402
TIMEOUT = 10
GREETING = b"+OK Vazivod Ovida POP3 Service Ready"
STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*)$")
PREFIX = re.compile(r"^(Thread [0-9A-F]+: )(.*)$")


def free_port():
    """A loopback port nobody listens on, for a gateway that is not there:
    outside the ephemeral range, so no other program's port-0 listener can
    appear on it during the test."""
    return common_free_port()


class Reader(threading.Thread):
    """Collects the lines of one pipe as they come."""

    def __init__(self, pipe):
        super().__init__(daemon=True)
        self.pipe = pipe
        self.lines = queue.Queue()
        self.all = []
        self.start()

    def run(self):
        for raw in iter(self.pipe.readline, b""):
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            self.all.append(line)
            self.lines.put(line)

    def wait_for(self, pattern, timeout=TIMEOUT):
        """The first line (not yet taken) matching pattern, or None."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                return None
            m = re.search(pattern, line)
            if m:
                return m


class Service:
    """The program as a child process."""

    def __init__(self, config_dir, *args, prefix=(), home=None):
        env = dict(os.environ, XDG_CONFIG_HOME=config_dir)
        if home is not None:
            env["HOME"] = home
        self.proc = subprocess.Popen([*prefix, BINARY, *args], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        self.out = Reader(self.proc.stdout)
        self.err = Reader(self.proc.stderr)
        self.port = None

    def wait_listening(self):
        m = self.out.wait_for(r"^Listening on port (\d+)$")
        if m:
            self.port = int(m.group(1))
        return self.port

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None

    def log(self):
        """The log lines without their time stamps (after the end)."""
        self.err.join(timeout=TIMEOUT)
        out = []
        for line in self.err.all:
            m = STAMP.match(line)
            out.append(m.group(1) if m else line)
        return out


def thread_lines(log):
    """Log lines by thread prefix: {prefix: [rest, ...]} in order."""
    threads = {}
    for line in log:
        m = PREFIX.match(line)
        if m:
            threads.setdefault(m.group(1), []).append(m.group(2))
    return threads


class HeadlessTest(unittest.TestCase):
    def setUp(self):
        self.config = tempfile.mkdtemp(prefix="vazivod-ovidad-test-")
        key = os.path.join(self.config, "Quorvin", "Larkpen")
        os.makedirs(key, mode=0o700)
        self.settings = os.path.join(key, "PellamSetting.reg")
        self.write_settings(free_port())
        self.services = []
        self.children = []

    def write_settings(self, gateway_port, smtp_port=0):
        """Settings whose HttpServer is the gateway on that loopback port,
        with no SMTP port unless one is given (None: SMTPPort not stored,
        so its default)."""
        # ours alone: the service takes no settings file that others may write
        fd = os.open(self.settings, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with open(fd, "w", newline="\r\n") as f:
            f.write("REGEDIT4\n\n"
                    "[HKEY_CURRENT_USER\\Software\\Quorvin\\Larkpen\\PellamSetting]\n"
                    '"HttpServer"="http://127.0.0.1:%d/svcs/hotmail/httpmail.asp"\n'
                    '"POP3Port"=dword:0000006e\n' % gateway_port
                    + ('"SMTPPort"=dword:%08x\n' % smtp_port
                       if smtp_port is not None else ""))
        with open(self.settings, "rb") as f:
            self.settings_bytes = f.read()

    def tearDown(self):
        for child in self.children:
            child.kill()
            child.wait()
        for service in self.services:
            service.stop(signal.SIGKILL)
            for reader in (service.out, service.err):
                reader.join(timeout=TIMEOUT)
                reader.pipe.close()
        shutil.rmtree(self.config, ignore_errors=True)

    def start(self, *args, **kwargs):
        service = Service(self.config, *args, **kwargs)
        self.services.append(service)
        return service

    def start_listening(self):
        service = self.start("--port", "0")
        self.assertIsNotNone(service.wait_listening(), "the service did not listen")
        return service

    def assert_settings_untouched(self):
        with open(self.settings, "rb") as f:
            self.assertEqual(f.read(), self.settings_bytes)
        self.assertFalse(os.path.exists(os.path.join(self.config, "autostart")))

    def test_two_poplib_clients_at_once_sign_off_in_order(self):
        service = self.start_listening()
        first = poplib.POP3("127.0.0.1", service.port, timeout=TIMEOUT)
        second = poplib.POP3("127.0.0.1", service.port, timeout=TIMEOUT)
        self.assertEqual(first.getwelcome(), GREETING)
        self.assertEqual(second.getwelcome(), GREETING)
        self.assertEqual(first.user("bob"), b"+OK Password need for bob")
        self.assertEqual(second.user("alice"), b"+OK Password need for alice")
        with self.assertRaises(poplib.error_proto) as refused:
            first.stat()
        self.assertEqual(refused.exception.args[0], b"-ERR USER or PASS wanted")
        self.assertEqual(first.quit(), b"+OK POP3 server signing off")
        self.assertEqual(second.quit(), b"+OK POP3 server signing off")
        for n in (1, 2):
            self.assertIsNotNone(service.out.wait_for(r"^Session \d+ removed$"))
        self.assertEqual(service.stop(), 0)

        self.assertEqual(sorted(l for l in service.out.all if "added" in l),
                         ["Session 1 added: 127.0.0.1", "Session 2 added: 127.0.0.1"])
        log = service.log()
        workers = {p: lines for p, lines in thread_lines(log).items()
                   if "Add TPOP3SO; [127.0.0.1]" in lines}
        self.assertEqual(len(workers), 2, "each client on a worker of its own")
        # In this order on each worker (the session's own HTTP client may
        # log its end in between).
        expected = ["Add TPOP3SO; [127.0.0.1]", "TPOP3SO Stopped: 127.0.0.1; Reason: 1",
                    "TPOP3SO Destroyed", "Terminated."]
        for prefix, lines in workers.items():
            self.assertEqual([l for l in lines if l in expected], expected, prefix)
            self.assertEqual(lines[-1], "Terminated.", prefix)
        # A worker may still log its end after the stop: nobody waits for it.
        self.assertIn("*********** Main Service Stopped *************", log)
        self.assert_settings_untouched()

    def need_curl(self):
        """curl runs these tests: skipped without it, except where every
        test must run (CI, tools/test.sh)."""
        if shutil.which("curl") is not None:
            return
        text = "curl not installed: apt-get install curl"
        if os.environ.get("VAZIVOD_REQUIRE_TEST_TOOLS") == "1" or os.environ.get("CI") == "true":
            self.fail(text)
        self.skipTest(text)

    def test_curl_speaks_the_authorization_dialogue(self):
        self.need_curl()
        service = self.start_listening()
        password = "pw-never-logged-7731"
        # The log-in cannot complete (the gateway port is closed), so curl
        # gives up after the PASS it sent.
        run = subprocess.run(["curl", "-v", "--max-time", "3", "--noproxy", "*",
                              "pop3://127.0.0.1:%d/" % service.port,
                              "-u", "bob:" + password],
                             capture_output=True, timeout=TIMEOUT + 5)
        trace = run.stderr.decode("utf-8", "replace")
        self.assertIn("< " + GREETING.decode(), trace)
        self.assertIn("> USER bob", trace)
        self.assertIn("< +OK Password need for bob", trace)
        self.assertIsNotNone(service.out.wait_for(r"^Session 1 removed$"))
        self.assertEqual(service.stop(), 0)
        log = service.log()
        self.assertIn(["Add TPOP3SO; [127.0.0.1]"],
                      [lines[:1] for lines in thread_lines(log).values()])
        for line in log + service.out.all:
            self.assertNotIn(password, line, "the password reached the output")

    def test_curl_lists_and_retrieves_through_the_sample_mailbox(self):
        self.need_curl()
        port_file = os.path.join(self.config, "gateway.port")
        user, password = "bob@sample.invalid", "pw-sample-5521"
        gateway = subprocess.Popen([sys.executable, SAMPLE_SERVER, "--demo", "--user", user,
                                    "--password", password, "--port", "0",
                                    "--port-file", port_file],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.children.append(gateway)
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(port_file) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(port_file) as f:
            self.write_settings(int(f.read().strip()))
        service = self.start_listening()
        url = "pop3://127.0.0.1:%d/" % service.port
        curl = ["curl", "-s", "--max-time", "20", "--noproxy", "*", "-u", user + ":" + password]

        listing = subprocess.run(curl + [url], capture_output=True, timeout=30)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        lines = listing.stdout.decode().split("\r\n")
        self.assertEqual(lines[-1], "")
        # The demo inbox, and the large message the sample service adds.
        expected = len(os.listdir(DEMO_INBOX)) + 1
        self.assertEqual([l.split()[0] for l in lines[:-1]],
                         [str(n) for n in range(1, expected + 1)])
        message = subprocess.run(curl + [url + "1"], capture_output=True, timeout=30)
        self.assertEqual(message.returncode, 0, message.stderr)
        self.assertIn(b"Subject: Welcome to the sample mailbox", message.stdout)

        self.assertIsNotNone(service.out.wait_for(r"^Session 2 removed$"))
        self.assertEqual(service.stop(), 0)
        self.assertIn("Session 1 status: %s: 正在登录服务器..." % user, service.out.all)
        self.assertIn("Session 2 status: %s: 正在收取邮件..." % user, service.out.all)
        for line in service.log() + service.out.all:
            self.assertNotIn(password, line, "the password reached the output")
        self.assert_settings_untouched()

    def test_failed_log_in_is_printed_and_logged(self):
        # The gateway port is closed: the log-in fails at its first step.
        service = self.start_listening()
        with socket.create_connection(("127.0.0.1", service.port), timeout=TIMEOUT) as c:
            lines = c.makefile("rb")
            self.assertEqual(lines.readline().rstrip(b"\r\n"), GREETING)
            c.sendall(b"USER bob\r\n")
            self.assertEqual(lines.readline(), b"+OK Password need for bob\r\n")
            c.sendall(b"PASS open-sesame-7\r\n")
            self.assertEqual(lines.readline(),
                             b"-ERR Mail server connection failed: connection refused\r\n")
            self.assertEqual(lines.readline(), b"")
        self.assertIsNotNone(
            service.out.wait_for("^Session 1 failed: " + re.escape(
                "无法连接到邮件服务器 (连接被拒绝): 检查 HTTPMail 服务器地址") + "$"))
        self.assertIsNotNone(service.out.wait_for(r"^Session 1 removed$"))
        self.assertEqual(service.stop(), 0)
        log = service.log()
        failures = [l for l in log if "Log-in at the gateway failed" in l]
        self.assertEqual(len(failures), 1, log)
        self.assertTrue(failures[0].endswith(
            ": Log-in at the gateway failed: socket error [10061]: Connection refused; user bob"),
            failures[0])
        for line in log + service.out.all:
            self.assertNotIn("open-sesame-7", line)

    def test_settings_file_that_others_may_write_is_not_used(self):
        for mode, used in ((0o600, True), (0o666, False), (0o620, False)):
            with self.subTest(mode=oct(mode)):
                os.chmod(self.settings, mode)
                service = self.start_listening()
                self.assertEqual(service.stop(), 0)
                err = service.log()
                said = ("vazivod-ovidad: The settings file %s is not used: other users may "
                        "write it (mode %04o). The defaults are used; keep the file and its "
                        "folder yours alone (chmod 600 on the file, chmod 700 on its folder)."
                        % (self.settings, mode))
                if used:
                    self.assertFalse(any("is not used" in l for l in err), err)
                else:
                    self.assertIn(said, err)
                    # the log says it too
                    self.assertTrue(any(l.endswith("Registry: %s is not used: other users may "
                                                   "write it (mode %04o)"
                                                   % (self.settings, mode)) for l in err), err)
                # left as it was, mode and all
                self.assert_settings_untouched()
                self.assertEqual(os.stat(self.settings).st_mode & 0o7777, mode)

    def test_port_in_use_exits_with_status_1(self):
        holder = socket.socket()
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("0.0.0.0", 0))
        holder.listen(5)
        port = holder.getsockname()[1]
        try:
            service = self.start("--port", str(port))
            status = service.proc.wait(timeout=TIMEOUT)
        finally:
            holder.close()
        self.assertEqual(status, 1)
        log = service.log()
        self.assertTrue(any(l.endswith("POP3 Server: Status: Initing socket; Reason: Network "
                                       "error; Host: ; Socket error: [10048]: Address "
                                       "already in use") for l in log), log)
        self.assertIn("%d端口已被占用. 请用 --port 参数选择一个空闲的端口, 例如 --port 1110."
                      % port, log)
        self.assertFalse(any("选项对话框" in l for l in log), log)
        self.assertFalse(any(l.startswith("Listening on port") for l in service.out.all))

    def test_privileged_port_names_the_way_out(self):
        # As an ordinary user: port 110 needs privilege (10013). Run as root,
        # the program is started as nobody.
        run = [BINARY, "--port", "110"]
        if os.getuid() == 0:
            setpriv = shutil.which("setpriv")
            if setpriv is None:
                self.skipTest("running as root and setpriv is missing")
            os.chmod(self.config, 0o755)
            run = [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", *run]
        env = dict(os.environ, XDG_CONFIG_HOME=self.config, HOME=self.config)
        done = subprocess.run(run, capture_output=True, timeout=TIMEOUT, env=env)
        self.assertEqual(done.returncode, 1, done.stderr)
        err = done.stderr.decode("utf-8", "replace")
        self.assertIn("Socket error: [10013]: Permission denied", err)
        self.assertIn("110端口需要管理员权限才能使用 (1024以下的端口都是如此).\n"
                      "请用 --port 1110 改用其它端口", err)
        self.assertIn("sudo setcap cap_net_bind_service=+ep " + os.path.realpath(BINARY), err)
        self.assertNotIn("Listening on port", done.stdout.decode())

    def test_smtp_port_0_on_the_command_line_is_off(self):
        smtp_port = free_port()
        self.write_settings(free_port(), smtp_port)
        service = self.start("--port", "0", "--smtp-port", "0")
        self.assertIsNotNone(service.wait_listening(), "the service did not listen")
        with socket.create_connection(("127.0.0.1", service.port), timeout=TIMEOUT) as c:
            with c.makefile("rb") as lines:
                self.assertEqual(lines.readline().rstrip(b"\r\n"), GREETING)
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", smtp_port), timeout=TIMEOUT).close()
        self.assertIsNone(service.proc.poll(), "the service ended")
        self.assertEqual(service.stop(), 0)
        self.assertFalse(any(l.startswith("SMTP") for l in service.out.all), service.out.all)
        self.assertFalse(any("SMTP Server" in l for l in service.log()), service.log())

    def as_ordinary_user(self):
        """The command prefix and home that run the program as nobody when
        the tests run as root (root may listen on port 25)."""
        if os.getuid() != 0:
            return (), None
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            self.skipTest("running as root and setpriv is missing")
        # the settings must be the user's own, or they are not read
        for folder, _, files in os.walk(self.config):
            os.chown(folder, 65534, 65534)
            for name in files:
                os.chown(os.path.join(folder, name), 65534, 65534)
        return (setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"), self.config

    def port_1025_free(self):
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind(("127.0.0.1", 1025))
            except OSError:
                return False
        return True

    def test_default_smtp_port_25_gives_1025_to_an_ordinary_user(self):
        self.write_settings(free_port(), smtp_port=None)
        prefix, home = self.as_ordinary_user()
        if not self.port_1025_free():
            self.skipTest("port 1025 is taken on this machine")
        service = self.start("--port", "0", prefix=prefix, home=home)
        self.assertIsNotNone(service.wait_listening(), "the service did not listen")
        self.assertIn("SMTP listening on port 1025", service.out.all)
        with socket.create_connection(("127.0.0.1", 1025), timeout=TIMEOUT) as c:
            with c.makefile("rb") as lines:
                self.assertTrue(lines.readline().startswith(b"220 "))
        self.assertEqual(service.stop(), 0)
        self.assertTrue(any(l.endswith("SMTP Server: port 25 needs privilege; trying port 1025")
                            for l in service.log()), service.log())

    def test_smtp_ports_25_and_1025_refused_leave_pop3_up(self):
        self.write_settings(free_port(), smtp_port=None)
        prefix, home = self.as_ordinary_user()
        holder = socket.socket()
        try:
            holder.bind(("127.0.0.1", 1025))
            holder.listen(1)
        except OSError:
            pass  # another program holds it: taken all the same
        try:
            service = self.start("--port", "0", prefix=prefix, home=home)
            self.assertIsNotNone(service.wait_listening(), "the service did not listen")
            with socket.create_connection(("127.0.0.1", service.port), timeout=TIMEOUT) as c:
                with c.makefile("rb") as lines:
                    self.assertEqual(lines.readline().rstrip(b"\r\n"), GREETING)
            self.assertIsNone(service.proc.poll(), "the service ended")
            self.assertEqual(service.stop(), 0)
        finally:
            holder.close()
        self.assertFalse(any(l.startswith("SMTP") for l in service.out.all), service.out.all)
        log = service.log()
        self.assertTrue(any(l.endswith("SMTP Server: not listening: [10048]: Address already "
                                       "in use") for l in log), log)

    def test_stop_with_two_clients_connected(self):
        service = self.start_listening()
        clients = []
        for _ in range(2):
            c = socket.create_connection(("127.0.0.1", service.port), timeout=TIMEOUT)
            with c.makefile("rb") as lines:
                self.assertEqual(lines.readline().rstrip(b"\r\n"), GREETING)
            clients.append(c)
        for n in (1, 2):
            self.assertIsNotNone(service.out.wait_for(r"^Session %d added" % n))
        started = time.monotonic()
        self.assertEqual(service.stop(), 0)
        self.assertLess(time.monotonic() - started, 5)
        for c in clients:
            self.assertEqual(c.recv(100), b"", "the connection was not closed")
            c.close()
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", service.port), timeout=TIMEOUT).close()
        self.assertEqual(len([l for l in service.out.all if l.endswith(" removed")]), 2)
        log = service.log()
        self.assertEqual(len([l for l in log if l.endswith(": Terminated.")]), 2)
        self.assertIn("*********** Main Service Stopped *************", log)

    def test_sigint_stops_like_sigterm(self):
        service = self.start_listening()
        self.assertEqual(service.stop(signal.SIGINT), 0)
        self.assertIn("*********** Main Service Stopped *************", service.log())

    def test_help_and_bad_options(self):
        run = subprocess.run([BINARY, "--help"], capture_output=True, timeout=TIMEOUT)
        self.assertEqual(run.returncode, 0)
        self.assertIn(b"--port N", run.stdout)
        for bad in (["--bogus"], ["--port"], ["--port", "65536"], ["--port", "x1"]):
            run = subprocess.run([BINARY, *bad], capture_output=True, timeout=TIMEOUT)
            self.assertEqual(run.returncode, 2, bad)
            self.assertIn(b"Usage:", run.stderr)


if __name__ == "__main__":
    if not BINARY or not os.access(BINARY, os.X_OK):
        sys.exit("set VAZIVOD_OVIDAD to the program")
    unittest.main(verbosity=2)
