"""Shared pieces of the bridge's end-to-end tests.

A `Stack` is one test's private world in its own temporary folder: a fresh
demo mailbox (tools/sample_mailbox/make_demo.py), the sample HTTPMail
service on a free loopback port, a settings file for the bridge
(XDG_CONFIG_HOME) and the headless bridge (vazivod-ovidad) listening on a
free POP3 port. `Pop3Raw` is a byte-exact POP3 client for checking the wire
form; the other tests drive real clients (curl, poplib, fetchmail).

Every wait is bounded and every socket has a time-out. When a test fails,
its processes' output (bridge stdout and log, service log and request log)
is printed after the failure.

The bridge's folder comes from --bin DIR on the command line or E2E_BIN in
the environment (default: build/bin of the source tree).
"""

import os
import re
import resource
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

for _name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
              "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY",
              "ftp_proxy", "FTP_PROXY"):
    os.environ.pop(_name, None)

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SERVER = os.path.join(ROOT, "tools", "sample_mailbox", "server.py")
MAKE_DEMO = os.path.join(ROOT, "tools", "sample_mailbox", "make_demo.py")
SQUID_SH = os.path.join(ROOT, "tests", "peers", "squid.sh")
MAKE_CERTS_SH = os.path.join(ROOT, "tests", "peers", "make_certs.sh")

sys.path.insert(0, os.path.join(ROOT, "tests", "common"))
from free_port import free_port as common_free_port  # noqa: E402

USER, PASSWORD = "demo", "demo"
STEP_TIMEOUT = 30  # one reply, one message, one process start
STOP_TIMEOUT = 10  # a process asked to stop
MAX_REPLY_BYTES = 64 << 20  # a runaway multi-line reply is cut here

GREETING = "+OK Vazivod Ovida POP3 Service Ready"
UNSUPPORTED = "-ERR Unsupported Command"
MAILDROP_READY = "+OK maildrop ready"
SIGN_OFF = "+OK POP3 server signing off"
NOT_REMOVED = "-ERR some deleted messages not removed"


def login_failed(user):
    return ("-ERR User log in failed (maybe user %s not exists or password "
            "incorrect)" % user)


BIN_DIR = os.environ.get("E2E_BIN") or os.path.join(ROOT, "build", "bin")
# Set: the bridge is the Windows program (vazivod-ovidad.exe of a Windows
# build's bin folder), run under wine in this prefix, its settings in the
# prefix's registry. The tests then run one after another: the registry
# key is one for the whole prefix.
WINE_PREFIX = os.environ.get("E2E_WINE_PREFIX")
# E2E_SHOW_MAILBOX=1: each test prints its mailboxes' folders when it ends.
SHOW_MAILBOX = os.environ.get("E2E_SHOW_MAILBOX") == "1"
WINE_RUN = os.path.join(ROOT, "tools", "wine-run.sh")
WINE_PREFIX_TIMEOUT = 300
SETTINGS_KEY = "HKEY_CURRENT_USER\\Software\\Quorvin\\Larkpen\\PellamSetting"


def take_bin_argument(argv):
    """Removes --bin DIR from argv (before unittest sees it)."""
    global BIN_DIR
    out = [argv[0]]
    i = 1
    while i < len(argv):
        if argv[i] == "--bin" and i + 1 < len(argv):
            BIN_DIR = argv[i + 1]
            i += 2
            continue
        if argv[i].startswith("--bin="):
            BIN_DIR = argv[i][len("--bin="):]
        else:
            out.append(argv[i])
        i += 1
    return out


def main():
    sys.argv = take_bin_argument(sys.argv)
    unittest.main(verbosity=2)


def bridge_program():
    return os.path.join(BIN_DIR, "vazivod-ovidad.exe" if WINE_PREFIX
                        else "vazivod-ovidad")


def wine(*argv):
    """Runs a program under wine in the tests' prefix, to its end. The first
    call makes the prefix (wineboot), which on a busy machine takes a
    minute or more."""
    return subprocess.run([WINE_RUN, WINE_PREFIX] + list(argv),
                          stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=WINE_PREFIX_TIMEOUT)


def windows_path(path):
    """A Linux path as wine's Z: drive shows it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def import_settings(path):
    """The settings file's values, alone, into the prefix's registry."""
    wine("reg", "delete", SETTINGS_KEY, "/f")
    done = wine("regedit", "/S", windows_path(path))
    if done.returncode != 0:
        raise AssertionError("regedit could not import %s: %s"
                             % (path, done.stderr.decode(errors="replace")))


def make_test_certs(timeout=60):
    """A new folder of test certificates (tests/peers/make_certs.sh: the
    test CA, its ca.crt, and the servers' certificates), readable by the
    peers' own users; the caller removes it."""
    folder = tempfile.mkdtemp(prefix="e2e-certs-")
    os.chmod(folder, 0o755)
    subprocess.run(["sh", MAKE_CERTS_SH, folder], check=True, timeout=timeout)
    return folder


def free_port():
    """A port for a server that is told its number before it binds it."""
    return common_free_port()


def wait_for(predicate, timeout, what):
    """Polls `predicate` until it gives a true value; fails after `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %ss waiting for %s"
                                 % (timeout, what))
        time.sleep(0.05)


def read_text(path, limit=200000):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return ""
    text = data.decode("utf-8", "replace")
    if len(text) > limit:
        text = "[... %d characters left out ...]\n" % (len(text) - limit) \
            + text[-limit:]
    return text


# ---- message forms -------------------------------------------------------

BARE_LF = re.compile(rb"(?<!\r)\n")


def crlf(data):
    """Line ends made CR LF (a message stored with bare LF)."""
    return BARE_LF.sub(b"\r\n", data)


def pop3_form(data):
    """What a client holds after un-stuffing a RETR of `data`: every line
    end CR LF, and a final line end when the message has none."""
    data = crlf(data)
    if data and not data.endswith(b"\r\n"):
        data += b"\r\n"
    return data


def top_form(data, lines):
    """RFC 1939 TOP: the header block through its empty line, then `lines`
    lines of the body."""
    data = pop3_form(data)
    cut = data.find(b"\r\n\r\n")
    if cut < 0:
        return data
    head, body = data[:cut + 4], data[cut + 4:]
    kept = body.split(b"\r\n")[:-1][:lines]
    return head + b"".join(line + b"\r\n" for line in kept)


def lf(data):
    return data.replace(b"\r\n", b"\n")


def first_difference(got, want):
    """A short description of where two byte strings part."""
    n = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b),
             min(len(got), len(want)))
    return ("lengths %d (got) and %d (wanted); first difference at offset "
            "%d: got %r, wanted %r" % (len(got), len(want), n,
                                       got[max(0, n - 40):n + 40],
                                       want[max(0, n - 40):n + 40]))


class Message:
    """One stored message as the test saw it before the session."""

    def __init__(self, number, name, data):
        self.number = number
        self.name = name
        self.data = data
        self.size = len(data)
        self.uid = urllib.parse.quote(name, safe="")
        self.read = name.endswith(".read.eml")


def parse_request_log(text):
    """The service's log: "METHOD TARGET STATUS key=value ..." a line."""
    rows = []
    for line in text.splitlines():
        parts = line.split(" ")
        if len(parts) < 3:
            continue
        row = {"method": parts[0], "target": parts[1], "status": parts[2]}
        for field in parts[3:]:
            key, _, value = field.partition("=")
            row[key] = value
        rows.append(row)
    return rows


# ---- processes -----------------------------------------------------------

class Process:
    """A child process with its stdout and stderr in files."""

    def __init__(self, name, argv, folder, env=None, open_files=None,
                 windows=False):
        self.name = name
        # A Windows program under wine: it writes CR LF line ends, and it is
        # stopped as a console program is, with Ctrl-C (wine turns SIGINT
        # into it; SIGTERM would end it at once).
        self.windows = windows
        self.stdout_path = os.path.join(folder, name + ".out")
        self.stderr_path = os.path.join(folder, name + ".err")

        def limit():
            # As `ulimit -n N` does: soft and hard limit both N.
            resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))

        with open(self.stdout_path, "wb") as out, \
                open(self.stderr_path, "wb") as err:
            self.popen = subprocess.Popen(
                argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                env=env, preexec_fn=limit if open_files else None)

    def alive(self):
        return self.popen.poll() is None

    def stdout(self):
        text = read_text(self.stdout_path)
        return text.replace("\r\n", "\n") if self.windows else text

    def stop(self):
        """SIGTERM, then SIGKILL; returns the exit status (None when the
        process had to be killed)."""
        if self.popen.poll() is not None:
            return self.popen.returncode
        self.popen.send_signal(signal.SIGINT if self.windows
                               else signal.SIGTERM)
        try:
            return self.popen.wait(STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.popen.kill()
            self.popen.wait(STOP_TIMEOUT)
            return None


def settings_text(values):
    """A settings file of the form the registry layer reads."""
    lines = ["REGEDIT4", "",
             "[HKEY_CURRENT_USER\\Software\\Quorvin\\Larkpen\\PellamSetting]"]
    for name, value in values.items():
        if isinstance(value, bool) or isinstance(value, int):
            lines.append('"%s"=dword:%08x' % (name, int(value)))
        else:
            escaped = str(value).replace("\\", "\\\\").replace('"', '\\"')
            lines.append('"%s"="%s"' % (name, escaped))
    return "\r\n".join(lines) + "\r\n"


def no_ipv6_loopback():
    """Why ::1 cannot be listened on here; None when it can."""
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
            s.listen(1)
    except OSError as e:
        return "this machine has no IPv6 loopback (::1): %s" % e
    return None


def connects(host, port):
    """True when a TCP connection to host:port is accepted."""
    try:
        socket.create_connection((host, port), STEP_TIMEOUT).close()
        return True
    except OSError:
        return False


class Stack:
    """Mailbox, sample service and bridge for one test. With ipv6 the
    sample service listens on ::1 alone and the bridge's HttpServer names
    it as http://[::1]:PORT/."""

    def __init__(self, folder, server_args=(), settings=None,
                 extra_messages=None, large_size=None, settings_port=False,
                 proxy_port=None, password=PASSWORD, split_relay=None,
                 open_files=None, ipv6=False):
        self.folder = folder
        self.mailbox = os.path.join(folder, "mailbox")
        self.request_log = os.path.join(folder, "requests.log")
        self.password = password
        self.processes = []
        self.bridge = None
        self.server = None
        self.relay = None
        self.open_files = open_files  # the bridge's open-file limit
        self.ipv6 = ipv6
        self._options = (server_args, settings, extra_messages, large_size,
                         settings_port, proxy_port, split_relay)

    def start(self):
        (server_args, settings, extra_messages, large_size, settings_port,
         proxy_port, split_relay) = self._options
        args = [sys.executable, MAKE_DEMO, self.mailbox]
        if large_size:
            args += ["--large-size", str(large_size)]
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL,
                       timeout=STEP_TIMEOUT)
        for name, data in (extra_messages or {}).items():
            with open(os.path.join(self.mailbox, "inbox", name), "wb") as f:
                f.write(data)
        self.messages = [
            Message(i + 1, name, self._read("inbox", name))
            for i, name in enumerate(self.folder_names("inbox"))]
        self._start_server(list(server_args)
                           + (["--host", "::1"] if self.ipv6 else []))
        if split_relay is not None:
            # The relay stands in as the proxy: every answer comes cut up.
            self.relay = SplitRelay(self.http_port, **split_relay)
            proxy_port = self.relay.port
        values = {"HttpServer": "http://%s:%d/svcs/hotmail/httpmail.asp"
                  % ("[::1]" if self.ipv6 else "127.0.0.1", self.http_port)}
        if proxy_port is not None:
            values.update({"UseProxy": 1, "ProxyServer": "127.0.0.1",
                           "ProxyPort": proxy_port})
        if settings_port:
            values["POP3Port"] = free_port()
        # No SMTP port unless the test names one: the default (25, or 1025
        # for an ordinary user) would be one port for every test at once.
        values["SMTPPort"] = 0
        values.update(settings or {})
        self._start_bridge(values, settings_port)

    # -- start and stop --

    def _start_server(self, server_args):
        port_file = os.path.join(self.folder, "http.port")
        self.server = Process("service", [
            sys.executable, SERVER, "--mailbox", self.mailbox,
            "--user", USER, "--password", self.password, "--port", "0",
            "--port-file", port_file, "--log", self.request_log]
            + list(server_args), self.folder)
        self.processes.append(self.server)

        def port():
            if not self.server.alive():
                raise AssertionError("the sample service ended at start-up:\n"
                                     + read_text(self.server.stderr_path))
            text = read_text(port_file).strip()
            return int(text) if text.isdigit() else None

        self.http_port = wait_for(port, STEP_TIMEOUT, "the sample service")

    def _start_bridge(self, values, settings_port):
        config = os.path.join(self.folder, "config")
        os.makedirs(os.path.join(config, "Quorvin", "Larkpen"))
        self.settings_path = os.path.join(config, "Quorvin", "Larkpen",
                                          "PellamSetting.reg")
        with open(self.settings_path, "w", newline="") as f:
            f.write(settings_text(values))
        env = dict(os.environ, XDG_CONFIG_HOME=config, HOME=self.folder)
        program = bridge_program()
        if not os.access(program, os.R_OK):
            raise AssertionError("no bridge program at %s (pass --bin DIR)"
                                 % program)
        argv = [program] if settings_port else [program, "--port", "0"]
        if WINE_PREFIX:
            import_settings(self.settings_path)
            argv = [WINE_RUN, WINE_PREFIX] + argv
        self.bridge = Process("bridge", argv, self.folder, env,
                              open_files=self.open_files,
                              windows=bool(WINE_PREFIX))
        self.processes.append(self.bridge)

        def listening():
            found = re.search(r"^Listening on port (\d+)$",
                              self.bridge.stdout(), re.M)
            if found:
                return int(found.group(1))
            if not self.bridge.alive():
                raise AssertionError("the bridge ended at start-up:\n"
                                     + read_text(self.bridge.stderr_path))
            return None

        self.pop3_port = wait_for(listening, STEP_TIMEOUT, "the bridge")
        if settings_port:
            assert self.pop3_port == values["POP3Port"], self.pop3_port

    def stop(self):
        """Stops everything; returns the bridge's exit status."""
        status = None
        for process in reversed(self.processes):
            result = process.stop()
            if process is self.bridge:
                status = result
        if self.relay is not None:
            self.relay.stop()
        return status

    def output(self):
        """Everything the processes wrote, for a failure report."""
        parts = []
        for process in self.processes:
            parts.append("---- %s stdout\n%s" % (process.name,
                                                 read_text(process.stdout_path)))
            parts.append("---- %s stderr\n%s" % (process.name,
                                                 read_text(process.stderr_path)))
        parts.append("---- request log\n%s" % read_text(self.request_log))
        return "\n".join(parts)

    # -- what happened --

    def _read(self, folder, name):
        with open(os.path.join(self.mailbox, folder, name), "rb") as f:
            return f.read()

    def mailbox_listing(self):
        """Each folder of the mailbox with its messages, one line each."""
        if not os.path.isdir(self.mailbox):
            return "  (no mailbox)\n"
        lines = []
        for folder in sorted(os.listdir(self.mailbox)):
            path = os.path.join(self.mailbox, folder)
            if os.path.isdir(path):
                lines.append("  %s: %s\n" % (folder, " ".join(
                    sorted(n for n in os.listdir(path) if n.endswith(".eml")))
                    or "(empty)"))
        return "".join(lines)

    def folder_names(self, folder):
        path = os.path.join(self.mailbox, folder)
        return sorted(n for n in os.listdir(path) if n.endswith(".eml"))

    def requests(self):
        return parse_request_log(read_text(self.request_log))

    def moves(self):
        return [r for r in self.requests() if r["method"] == "MOVE"]

    def sessions_removed(self):
        return len(re.findall(r"^Session \d+ removed$", self.bridge.stdout(),
                              re.M))

    def wait_sessions_removed(self, count):
        wait_for(lambda: self.sessions_removed() >= count, STEP_TIMEOUT,
                 "%d session(s) to end in the bridge" % count)


class E2ETestCase(unittest.TestCase):
    """Makes a temporary folder per test, stops the stacks it started, and
    prints their output when the test failed."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="e2e-")
        os.chmod(self.tmp, 0o755)  # squid runs as its own user
        self.stacks = []
        self._report = ""
        # A clean-up runs even when setUp fails half-way.
        self.addCleanup(self._stop_everything)

    def start_stack(self, **kwargs):
        folder = os.path.join(self.tmp, "stack%d" % len(self.stacks))
        os.makedirs(folder)
        os.chmod(folder, 0o755)
        stack = Stack(folder, **kwargs)
        self.stacks.append(stack)  # stopped at clean-up even if start fails
        stack.start()
        return stack

    def start_with_smtp(self, start, settings=None):
        """A stack started by `start(settings)` with an SMTP port of its
        own, once the bridge listens on it; returns (stack, port). The port
        is picked before the bridge binds it, so a program of a parallel
        test may take it in between: the bridge then serves POP3 alone and
        logs so, and another port is tried, a few times at most."""
        for _ in range(3):
            port = free_port()
            stack = start(dict(settings or {}, SMTPPort=port))

            def outcome():
                if "SMTP listening on port %d" % port in stack.bridge.stdout():
                    return "listening"
                if "SMTP Server: not listening" in read_text(stack.bridge.stderr_path):
                    return "taken"
                return None

            if wait_for(outcome, STEP_TIMEOUT, "the SMTP port") == "listening":
                return stack, port
            stack.stop()
        self.fail("no SMTP port to be had:\n" + stack.output())

    def start_ipv6_stack(self, **kwargs):
        """A stack on ::1 (see Stack); the test is skipped where there is no
        IPv6 loopback, or where the bridge (under wine) does not take
        connections on it."""
        reason = no_ipv6_loopback()
        if reason:
            self.skipTest(reason)
        stack = self.start_stack(ipv6=True, **kwargs)
        if not connects("::1", stack.pop3_port):
            if WINE_PREFIX:
                self.skipTest("the bridge under wine takes no connection on "
                              "::1 (wine's IPv6 sockets)")
            self.fail("the bridge does not listen on [::1]:%d"
                      % stack.pop3_port)
        return stack

    def _stop_everything(self):
        statuses = []
        for stack in self.stacks:
            statuses.append(stack.stop())
            self._report += stack.output()
            if SHOW_MAILBOX:
                sys.stderr.write("\n%s: the mailbox afterwards\n%s"
                                 % (self.id(), stack.mailbox_listing()))
        shutil.rmtree(self.tmp, ignore_errors=True)
        for status in statuses:
            # SIGTERM (Ctrl-C on Windows) ends the bridge with status 0 (a
            # crash or a hang that needed SIGKILL shows here).
            self.assertEqual(status, 0, "the bridge's exit status when stopped")

    def run(self, result=None):
        result = result or self.defaultTestResult()
        before = len(result.failures) + len(result.errors)
        outcome = super().run(result)
        if len(result.failures) + len(result.errors) > before and \
                self._report:
            sys.stderr.write("\n======== output of %s\n%s\n========\n"
                             % (self.id(), self._report))
        return outcome

    # -- checks --

    def assertSameBytes(self, got, want, what):
        if got != want:
            self.fail("%s differs: %s" % (what, first_difference(got, want)))


# ---- a byte-exact POP3 client --------------------------------------------

class Pop3Error(AssertionError):
    pass


class Pop3Raw:
    """POP3 over a plain socket, every byte kept, every read bounded."""

    def __init__(self, port, timeout=STEP_TIMEOUT):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout)
        self.sock.settimeout(timeout)
        self.buf = b""
        self.eof = False

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def _fill(self):
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            raise Pop3Error("no answer from the bridge within %ss (held so "
                            "far: %r)" % (self.sock.gettimeout(),
                                          self.buf[-200:]))
        except ConnectionResetError:
            data = b""
        if not data:
            self.eof = True
        self.buf += data
        return bool(data)

    def readline(self):
        """One line with its line end (split after LF)."""
        while b"\n" not in self.buf:
            if not self._fill():
                raise Pop3Error("the connection closed mid-line (held: %r)"
                                % self.buf[-200:])
        cut = self.buf.index(b"\n") + 1
        line, self.buf = self.buf[:cut], self.buf[cut:]
        return line

    def reply(self):
        """A one-line reply as text; it must end with CR LF."""
        line = self.readline()
        if not line.endswith(b"\r\n"):
            raise Pop3Error("reply without CR LF: %r" % line)
        return line[:-2].decode("latin-1")

    def send(self, text):
        if isinstance(text, str):
            text = text.encode("latin-1")
        self.sock.sendall(text + b"\r\n")

    def command(self, text):
        self.send(text)
        return self.reply()

    def multiline(self):
        """The raw data of a multi-line reply, up to (without) the
        terminator line "." CR LF."""
        lines = []
        total = 0
        while True:
            line = self.readline()
            if line == b".\r\n":
                return b"".join(lines)
            lines.append(line)
            total += len(line)
            if total > MAX_REPLY_BYTES:
                raise Pop3Error("multi-line reply longer than %d octets"
                                % MAX_REPLY_BYTES)

    def wait_closed(self, timeout=STEP_TIMEOUT):
        """Reads until the peer closes; returns what came meanwhile."""
        deadline = time.monotonic() + timeout
        start = len(self.buf)
        while not self.eof:
            if time.monotonic() > deadline:
                raise Pop3Error("the bridge kept the connection open")
            self._fill()
        return self.buf[start:]

    def login(self, user=USER, password=PASSWORD):
        greeting = self.reply()
        if greeting != GREETING:
            raise Pop3Error("greeting %r" % greeting)
        answer = self.command("USER " + user)
        if not answer.startswith("+OK"):
            raise Pop3Error("USER answered %r" % answer)
        return self.command("PASS " + password)


def unstuff(raw):
    """Undoes RFC 1939 byte-stuffing; returns (data, problems), problems
    naming lines whose end is not CR LF or that hold a stray CR or LF."""
    problems = []
    out = []
    for number, line in enumerate(raw.split(b"\n")[:-1], 1):
        line += b"\n"
        if not line.endswith(b"\r\n"):
            problems.append("line %d ends with a bare LF: %r"
                            % (number, line[-60:]))
        elif b"\r" in line[:-2]:
            problems.append("line %d holds a bare CR: %r"
                            % (number, line[:60]))
        if line.startswith(b"."):
            line = line[1:]
        out.append(line)
    if raw and not raw.endswith(b"\n"):
        problems.append("data does not end with a line end: %r" % raw[-60:])
    return b"".join(out), problems


# ---- a proxy that hands the service's answers over in small pieces -------

class SplitRelay:
    """A stand-in HTTP proxy on loopback that pipes every connection to the
    sample service (which takes absolute-form request targets as they come
    through a proxy) and hands the service's answers back cut into small
    pieces, with a pause after each, so the bridge sees every answer split
    at ever other places. Requests go through unchanged."""

    def __init__(self, target_port, pieces=(1, 2, 3, 5, 8, 13, 64, 700),
                 pause=0.001):
        self.target_port = target_port
        self.pieces = pieces
        self.pause = pause
        self.pieces_sent = 0
        self.connections = 0
        self._stopping = threading.Event()
        self._sockets = []
        self._lock = threading.Lock()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _keep(self, sock):
        with self._lock:
            self._sockets.append(sock)
        sock.settimeout(STEP_TIMEOUT)
        return sock

    def _accept(self):
        while not self._stopping.is_set():
            try:
                client, _ = self.listener.accept()
            except (socket.timeout, OSError):
                continue
            self.connections += 1
            self._keep(client)
            try:
                upstream = self._keep(socket.create_connection(
                    ("127.0.0.1", self.target_port), STEP_TIMEOUT))
            except OSError:
                client.close()
                continue
            for src, dst, split in ((client, upstream, False),
                                    (upstream, client, True)):
                threading.Thread(target=self._pipe, args=(src, dst, split),
                                 daemon=True).start()

    def _pipe(self, src, dst, split):
        turn = 0
        while not self._stopping.is_set():
            try:
                ready, _, _ = select.select([src], [], [], 0.2)
                if not ready:
                    continue
                data = src.recv(65536)
            except (OSError, ValueError):
                data = b""
            if not data:
                try:
                    dst.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return
            try:
                if not split:
                    dst.sendall(data)
                    continue
                while data:
                    size = self.pieces[turn % len(self.pieces)]
                    turn += 1
                    dst.sendall(data[:size])
                    data = data[size:]
                    self.pieces_sent += 1
                    time.sleep(self.pause)
            except OSError:
                return

    def stop(self):
        self._stopping.set()
        self.listener.close()
        self._thread.join(STOP_TIMEOUT)
        with self._lock:
            for sock in self._sockets:
                try:
                    sock.close()
                except OSError:
                    pass
