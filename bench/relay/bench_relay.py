#!/usr/bin/env python3
"""The relay path end to end on loopback, with references in the same run.

Starts, each with a private configuration on free loopback ports:
  - nginx serving the message files (the bridge's GETs go there);
  - a minimal HTTPMail responder for the three log-in PROPFINDs, whose inbox
    listing names the nginx URLs of the messages;
  - the bridge (vazivod-ovidad --port 0, own settings folder);
  - Dovecot's POP3 server on a Maildir holding the same messages.
Then prints, for messages of 1, 10 and 100 MB (median of --runs, of ten
times as many for messages under 10 MB, whose RETR takes only a few
milliseconds and so varies most with the machine's wake-up delays):
  - throughput of a direct GET from nginx (curl), Dovecot's RETR and the
    bridge's RETR, and the ratios bridge/direct and bridge/Dovecot;
  - CPU per 100 MB of the bridge and of Dovecot (user + system time of the
    process trees over the RETR);
  - the bridge's peak resident memory above idle (VmHWM after a reset of the
    peak) with a normal client and with a client that stops reading for a
    while after the first megabyte;
and, with --sessions N (default 1000), N sessions all live at once against
each server, both started under a soft descriptor limit of 1024: how many
succeed, and the p50/p99 latency of STAT while all are open: all sessions
sending it at once, then one session after another; and the bridge's resident
memory before those sessions, right after them, and once the threads kept
after them have ended.

Prints figures only: it passes or fails nothing.

  python3 bench/relay/bench_relay.py --binary build/bin/vazivod-ovidad
      [--sizes 1,10,100] [--runs 5] [--sessions 1000] [--skip-relay]
"""

import argparse
import asyncio
import http.server
import os
import pwd
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

for _name in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"):
    os.environ.pop(_name, None)

MB = 1000 * 1000
SOFT_LIMIT = 1024
STEP_TIMEOUT = 120.0
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
# Threads kept after a burst wait 30 s for the next session; this is how
# long the sessions part waits for them to end.
IDLE_THREADS_END_S = 90.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, deadline_s=20.0):
    end = time.monotonic() + deadline_s
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1.0):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def soft_limit_1024():
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(SOFT_LIMIT, hard), hard))


def percentile(values, p):
    if not values:
        return float("nan")
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, int(round(p / 100.0 * len(ordered) + 0.5)) - 1))
    return ordered[index]


# ---------------------------------------------------------------------------
# Process figures from /proc
# ---------------------------------------------------------------------------

def status_kb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def reset_peak(pid):
    # "5" resets the peak resident size (VmHWM) to the current one.
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def children_of(pid):
    kids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            kids.append(int(entry))
    return kids


def tree_cpu_seconds(pid):
    """CPU of a process and its live descendants."""
    total = 0.0
    todo = [pid]
    while todo:
        p = todo.pop()
        try:
            total += cpu_seconds(p)
        except OSError:
            continue
        todo.extend(children_of(p))
    return total


# ---------------------------------------------------------------------------
# The peers
# ---------------------------------------------------------------------------

def make_message(path, size):
    """A message of `size` octets with CR LF lines of 78 characters and no
    line that starts with "."."""
    head = b"From: bench@example.test\r\nTo: you@example.test\r\nSubject: %d octets\r\n\r\n" % size
    line = (b"abcdefghijklmnopqrstuvwxyz0123456789" * 3)[:76] + b"\r\n"
    block = line * (1 << 14)
    with open(path, "wb") as f:
        f.write(head)
        left = size - len(head)
        while left > 0:
            piece = block[:left] if left < len(block) else block
            f.write(piece)
            left -= len(piece)
    # End on a whole line.
    with open(path, "r+b") as f:
        f.seek(size - 2)
        f.write(b"\r\n")


class Nginx:
    def __init__(self, root, work):
        self.port = free_port()
        self.work = work
        os.makedirs(os.path.join(work, "logs"), exist_ok=True)
        conf = os.path.join(work, "nginx.conf")
        temp = os.path.join(work, "temp")
        with open(conf, "w") as f:
            f.write("""
daemon off;
master_process off;
worker_processes 1;
pid %(work)s/nginx.pid;
error_log %(work)s/logs/error.log warn;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path %(temp)s/body;
    proxy_temp_path %(temp)s/proxy;
    fastcgi_temp_path %(temp)s/fastcgi;
    uwsgi_temp_path %(temp)s/uwsgi;
    scgi_temp_path %(temp)s/scgi;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000;
    default_type message/rfc822;
    server {
        listen 127.0.0.1:%(port)d;
        root %(root)s;
    }
}
""" % dict(work=work, temp=temp, port=self.port, root=root))
        os.makedirs(temp, exist_ok=True)
        self.proc = subprocess.Popen(["nginx", "-p", work, "-c", conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_port(self.port):
            sys.exit("nginx did not start (see %s/logs/error.log)" % work)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class Dovecot:
    """Dovecot's POP3 server on a Maildir, as an unprivileged mail user when
    started as root (Dovecot refuses uid 0 for mail access)."""

    def __init__(self, work, maildir, sessions):
        self.port = free_port()
        self.work = work
        run = os.path.join(work, "run")
        os.makedirs(run, exist_ok=True)
        home = os.path.join(work, "home")
        os.makedirs(home, exist_ok=True)
        conf = os.path.join(work, "dovecot.conf")
        user = ""
        if os.getuid() == 0:
            nobody = pwd.getpwnam("nobody")
            for d in (home, maildir):
                for dirpath, dirnames, filenames in os.walk(d):
                    os.chown(dirpath, nobody.pw_uid, nobody.pw_gid)
                    for name in filenames:
                        os.chown(os.path.join(dirpath, name), nobody.pw_uid, nobody.pw_gid)
            user = "uid=%d gid=%d " % (nobody.pw_uid, nobody.pw_gid)
            login_user = "nobody"
        else:
            login_user = pwd.getpwuid(os.getuid()).pw_name
        limit = sessions + 100
        with open(conf, "w") as f:
            f.write("""
base_dir = %(run)s
state_dir = %(work)s/state
instance_name = bench-relay-%(port)d
protocols = pop3
listen = 127.0.0.1
log_path = %(work)s/dovecot.log
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
first_valid_uid = 0
default_login_user = %(login_user)s
default_internal_user = %(login_user)s
default_process_limit = %(limit)d
default_client_limit = %(clients)d
mail_location = maildir:%(maildir)s
mail_max_userip_connections = %(clients)d
pop3_uidl_format = %%f
passdb {
  driver = static
  args = password=pw
}
userdb {
  driver = static
  args = %(user)shome=%(home)s
}
service pop3-login {
  chroot =
  inet_listener pop3 {
    address = 127.0.0.1
    port = %(port)d
  }
}
service anvil {
  chroot =
}
protocol pop3 {
  mail_max_userip_connections = %(clients)d
}
""" % dict(run=run, work=work, port=self.port, login_user=login_user, limit=limit,
                clients=4 * limit, maildir=maildir, user=user, home=home))
        self.proc = subprocess.Popen(["dovecot", "-F", "-c", conf], preexec_fn=soft_limit_1024,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_port(self.port):
            sys.exit("dovecot did not start (see %s/dovecot.log)" % work)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class Responder:
    """The three log-in PROPFINDs of the HTTPMail dialogue: the gateway names
    the folder root, the folder list names the inbox and the deleted items,
    the inbox listing names the messages (absolute URLs on nginx)."""

    def __init__(self, messages):
        self.messages = messages  # (url, size)
        responder = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_PROPFIND(self):
                length = int(self.headers.get("Content-Length") or 0)
                if length:
                    self.rfile.read(length)
                body = responder.answer(self.path).encode()
                self.send_response(207)
                self.send_header("Content-Type", "text/xml")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True
            request_queue_size = 1024

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.base = "http://127.0.0.1:%d" % self.port
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @staticmethod
    def response(href, props):
        return ("<D:response><D:href>%s</D:href><D:propstat><D:prop>%s</D:prop>"
                "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n"
                % (href, "".join("<%s>%s</%s>" % (k, v, k) for k, v in props)))

    def answer(self, path):
        head = ('<?xml version="1.0" encoding="UTF-8"?>\n<D:multistatus xmlns:D="DAV:" '
                'xmlns:hm="urn:schemas:httpmail:">\n')
        if path.startswith("/folders/inbox"):
            items = [self.response(url, [("D:getcontentlength", size), ("hm:read", 0)])
                     for url, size in self.messages]
        elif path.startswith("/folders/"):
            items = [self.response(self.base + "/folders/inbox/", [("hm:special", "inbox")]),
                     self.response(self.base + "/folders/trash/",
                                   [("hm:special", "deleteditems")])]
        else:
            items = [self.response(self.base + path,
                                   [("hm:msgfolderroot", self.base + "/folders/")])]
        return head + "".join(items) + "</D:multistatus>\n"

    def stop(self):
        self.server.shutdown()


class Bridge:
    def __init__(self, binary, work, gateway):
        key = os.path.join(work, "config", "Quorvin", "Larkpen")
        os.makedirs(key, mode=0o700, exist_ok=True)
        # The bridge takes no settings file that others may write.
        path = os.path.join(key, "PellamSetting.reg")
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w",
                  newline="\r\n") as f:
            f.write("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Quorvin\\Larkpen\\PellamSetting]\n"
                    '"HttpServer"="%s"\n' % gateway)
        self.log_path = os.path.join(work, "bridge.log")
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(
            [binary, "--port", "0", "--smtp-port", "0"],
            stdout=subprocess.PIPE, stderr=self.log,
            preexec_fn=soft_limit_1024,
            env=dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config")))
        line = self.proc.stdout.readline().decode()
        if not line.startswith("Listening on port "):
            sys.exit("the bridge did not start: %r (see %s)" % (line, self.log_path))
        self.port = int(line.split()[-1])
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


# ---------------------------------------------------------------------------
# A POP3 client that times one RETR
# ---------------------------------------------------------------------------

class Pop3:
    def __init__(self, port, user="bench", password="pw"):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=STEP_TIMEOUT)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.buf = bytearray()
        self.line()
        self.command(b"USER " + user.encode())
        self.command(b"PASS " + password.encode())

    def line(self):
        while b"\r\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("connection closed")
            self.buf += chunk
        line, _, rest = bytes(self.buf).partition(b"\r\n")
        self.buf = bytearray(rest)
        if not line.startswith(b"+OK"):
            raise RuntimeError("reply %r" % line)
        return line

    def command(self, text):
        self.sock.sendall(text + b"\r\n")
        return self.line()

    def retr(self, number, stall_after=0, stall_s=0.0, during_stall=None):
        """RETR and read to the terminator; returns (seconds, octets)."""
        started = time.monotonic()
        self.sock.sendall(b"RETR %d\r\n" % number)
        self.line()
        view = memoryview(bytearray(1 << 20))
        tail = bytes(self.buf[-5:])
        total = len(self.buf)
        self.buf = bytearray()
        stalled = stall_after == 0
        while not tail.endswith(b"\r\n.\r\n"):
            got = self.sock.recv_into(view)
            if got == 0:
                raise RuntimeError("connection closed during RETR")
            total += got
            tail = (tail + bytes(view[max(0, got - 5):got]))[-5:]
            if not stalled and total >= stall_after:
                stalled = True
                end = time.monotonic() + stall_s
                while time.monotonic() < end:
                    if during_stall:
                        during_stall()
                    time.sleep(0.05)
        return time.monotonic() - started, total

    def quit(self):
        try:
            self.command(b"QUIT")
        finally:
            self.sock.close()


def curl_get(url):
    out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{time_total} %{size_download}",
                          url], check=True, capture_output=True, text=True).stdout.split()
    return float(out[0]), int(out[1])


# ---------------------------------------------------------------------------
# The relay figures
# ---------------------------------------------------------------------------

def runs_for(size_mb, runs):
    return runs * 10 if size_mb < 10 else runs


def relay_figures(sizes, runs, bridge, dovecot, nginx, names):
    rows = []
    idle_rss = status_kb(bridge.pid, "VmRSS")
    for number, size_mb in enumerate(sizes, start=1):
        size = size_mb * MB
        url = "http://127.0.0.1:%d/%s" % (nginx.port, names[size_mb])
        direct, dove, ours, dove_cpu, our_cpu, peaks = [], [], [], [], [], []
        for _ in range(runs_for(size_mb, runs)):
            seconds, got = curl_get(url)
            direct.append(size / seconds / MB)

            client = Pop3(dovecot.port)
            before = tree_cpu_seconds(dovecot.proc.pid)
            seconds, got = client.retr(number)
            dove_cpu.append(tree_cpu_seconds(dovecot.proc.pid) - before)
            client.quit()
            dove.append(size / seconds / MB)

            client = Pop3(bridge.port)
            reset_peak(bridge.pid)
            before = cpu_seconds(bridge.pid)
            seconds, got = client.retr(number)
            our_cpu.append(cpu_seconds(bridge.pid) - before)
            peaks.append(status_kb(bridge.pid, "VmHWM"))
            client.quit()
            ours.append(size / seconds / MB)

        # A client that stops reading after the first megabyte for a while,
        # then reads the rest: what the bridge holds meanwhile.
        client = Pop3(bridge.port)
        reset_peak(bridge.pid)
        client.retr(number, stall_after=MB, stall_s=3.0 if size_mb >= 10 else 1.0)
        stalled_peak = status_kb(bridge.pid, "VmHWM")
        client.quit()

        rows.append(dict(size=size_mb, direct=statistics.median(direct),
                         dovecot=statistics.median(dove), bridge=statistics.median(ours),
                         dove_cpu=statistics.median(dove_cpu) * 100.0 / size_mb,
                         our_cpu=statistics.median(our_cpu) * 100.0 / size_mb,
                         peak=max(peaks) - idle_rss, stalled=stalled_peak - idle_rss))

    print("Relay, median of %d runs, %d below 10 MB (MB = 10^6 octets; memory above the "
          "bridge's idle %d kB)" % (runs, runs_for(1, runs), idle_rss))
    print("%-7s %10s %10s %10s %8s %8s %10s %10s %9s %9s" % (
        "message", "direct", "Dovecot", "bridge", "b/direct", "b/Dovec",
        "CPU/100MB", "CPU/100MB", "peak", "peak"))
    print("%-7s %10s %10s %10s %8s %8s %10s %10s %9s %9s" % (
        "", "MB/s", "MB/s", "MB/s", "", "", "Dovecot s", "bridge s", "normal MB",
        "stalled"))
    for r in rows:
        print("%4d MB %10.0f %10.0f %10.0f %8.2f %8.2f %10.3f %10.3f %9.1f %9.1f" % (
            r["size"], r["direct"], r["dovecot"], r["bridge"], r["bridge"] / r["direct"],
            r["bridge"] / r["dovecot"], r["dove_cpu"], r["our_cpu"], r["peak"] / 1000.0,
            r["stalled"] / 1000.0))
    sys.stdout.flush()


# ---------------------------------------------------------------------------
# Many live sessions
# ---------------------------------------------------------------------------

class Session:
    def __init__(self):
        self.ok = False
        self.stat_ms = None
        self.alone_ms = None
        self.error = None
        self.reader = self.writer = None

    async def expect_ok(self):
        line = await self.reader.readline()
        if not line.startswith(b"+OK"):
            raise RuntimeError("reply %r" % line[:60])

    async def open(self, port):
        self.reader, self.writer = await asyncio.open_connection("127.0.0.1", port)
        await self.expect_ok()
        for command in (b"USER bench\r\n", b"PASS pw\r\n"):
            self.writer.write(command)
            await self.writer.drain()
            await self.expect_ok()

    async def stat(self, alone=False):
        started = time.monotonic()
        self.writer.write(b"STAT\r\n")
        await self.writer.drain()
        await self.expect_ok()
        ms = (time.monotonic() - started) * 1000.0
        if alone:
            self.alone_ms = ms
        else:
            self.stat_ms = ms
            self.ok = True

    async def close(self):
        if self.writer is None:
            return
        try:
            self.writer.write(b"QUIT\r\n")
            await self.writer.drain()
            await asyncio.wait_for(self.reader.readline(), 10)
        except Exception:
            pass
        self.writer.close()


async def live_sessions(port, count, burst):
    sessions = [Session() for _ in range(count)]
    gate = asyncio.Semaphore(burst)

    async def open_one(s):
        async with gate:
            try:
                await asyncio.wait_for(s.open(port), STEP_TIMEOUT)
            except Exception as e:
                s.error = repr(e)[:80]

    async def stat_one(s):
        if s.error:
            return
        try:
            await asyncio.wait_for(s.stat(), STEP_TIMEOUT)
        except Exception as e:
            s.error = repr(e)[:80]

    started = time.monotonic()
    await asyncio.gather(*(open_one(s) for s in sessions))
    opened_s = time.monotonic() - started
    # Every session is open and logged in: all send STAT at once.
    await asyncio.gather(*(stat_one(s) for s in sessions))
    # Then one after another, each with all the others still open: the
    # server's own latency, without a thousand replies queueing in the client.
    for s in sessions:
        if s.ok:
            try:
                await asyncio.wait_for(s.stat(alone=True), STEP_TIMEOUT)
            except Exception as e:
                s.ok = False
                s.error = repr(e)[:80]
    await asyncio.gather(*(s.close() for s in sessions))
    return sessions, opened_s


def threads_of(pid):
    return status_kb(pid, "Threads")


def resting_memory(bridge, burst_run):
    """The bridge's resident size before a burst of sessions, right after it,
    and once the threads kept after it have ended (they wait about 30 s for
    the next session), so that what the burst leaves behind shows."""
    before_kb = status_kb(bridge.pid, "VmRSS")
    before_threads = threads_of(bridge.pid)
    result = burst_run()
    after_kb = status_kb(bridge.pid, "VmRSS")
    after_threads = threads_of(bridge.pid)
    started = time.monotonic()
    deadline = started + IDLE_THREADS_END_S
    while threads_of(bridge.pid) > before_threads and time.monotonic() < deadline:
        time.sleep(0.5)
    # a moment for what the last ending thread gives back
    time.sleep(1.0)
    rest_kb = status_kb(bridge.pid, "VmRSS")
    print("bridge resident memory: %d kB before the sessions (%d threads), %d kB right after "
          "(%d threads), %d kB once the idle threads had ended (%d threads, %.0f s later)" % (
              before_kb, before_threads, after_kb, after_threads, rest_kb,
              threads_of(bridge.pid), time.monotonic() - started))
    sys.stdout.flush()
    return result


def session_figures(count, burst, servers, bridge=None):
    print("\n%d sessions all live at once, servers started under ulimit -Sn %d "
          "(opening %d at a time)" % (count, SOFT_LIMIT, burst))
    print("%-8s %9s %10s %12s %12s %12s %12s  %s" % (
        "server", "succeeded", "open all s", "all at once", "all at once", "one by one",
        "one by one", "failures"))
    print("%-8s %9s %10s %12s %12s %12s %12s" % ("", "", "", "STAT p50 ms", "STAT p99 ms",
                                                "STAT p50 ms", "STAT p99 ms"))
    for name, port in servers:
        run = lambda: asyncio.run(live_sessions(port, count, burst))  # noqa: E731
        if bridge is not None and port == bridge.port:
            sessions, opened_s = resting_memory(bridge, run)
        else:
            sessions, opened_s = run()
        ok = [s for s in sessions if s.ok]
        stats = [s.stat_ms for s in ok]
        alone = [s.alone_ms for s in ok]
        errors = {}
        for s in sessions:
            if s.error:
                errors[s.error] = errors.get(s.error, 0) + 1
        text = "; ".join("%dx %s" % (n, e) for e, n in sorted(errors.items(),
                                                                key=lambda kv: -kv[1])[:2])
        print("%-8s %9d %10.2f %12.2f %12.2f %12.3f %12.3f  %s" % (
            name, len(ok), opened_s, percentile(stats, 50), percentile(stats, 99),
            percentile(alone, 50), percentile(alone, 99), text))
        sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--sizes", default="1,10,100")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sessions", type=int, default=1000)
    parser.add_argument("--burst", type=int, default=64)
    parser.add_argument("--skip-relay", action="store_true")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    for tool in ("nginx", "dovecot", "curl"):
        if shutil.which(tool) is None:
            sys.exit("%s is missing (tools/deps.sh bench)" % tool)

    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    sizes = [int(s) for s in args.sizes.split(",") if s]

    work = tempfile.mkdtemp(prefix="bench-relay-")
    os.chmod(work, 0o755)
    root = os.path.join(work, "www")
    maildir = os.path.join(work, "Maildir")
    for d in (root, maildir + "/cur", maildir + "/new", maildir + "/tmp"):
        os.makedirs(d)
    names = {}
    for number, size_mb in enumerate(sizes, start=1):
        names[size_mb] = "m%d.eml" % number
        path = os.path.join(root, names[size_mb])
        make_message(path, size_mb * MB)
        # The same octets in the Maildir, in list order.
        os.link(path, os.path.join(maildir, "cur", "%d.%d.bench:2,S" % (1000 + number, number)))

    started = []
    try:
        nginx = Nginx(root, os.path.join(work, "nginx"))
        started.append(nginx)
        responder = Responder([("http://127.0.0.1:%d/%s" % (nginx.port, names[s]), s * MB)
                               for s in sizes])
        started.append(responder)
        dovecot = Dovecot(os.path.join(work, "dovecot"), maildir, args.sessions)
        started.append(dovecot)
        bridge = Bridge(args.binary, os.path.join(work, "bridge"),
                        responder.base + "/svcs/hotmail/httpmail.asp")
        started.append(bridge)
        print("bridge soft/hard descriptor limit at start: %d / %d (started under %d)" % (
            *read_limits(bridge.pid), SOFT_LIMIT))
        if not args.skip_relay:
            relay_figures(sizes, args.runs, bridge, dovecot, nginx, names)
        if args.sessions > 0:
            session_figures(args.sessions, args.burst,
                            [("bridge", bridge.port), ("Dovecot", dovecot.port)], bridge)
    finally:
        for part in reversed(started):
            try:
                part.stop()
            except Exception as e:
                print("stopping %s: %r" % (type(part).__name__, e), file=sys.stderr)
        if args.keep:
            print("work folder kept: %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)


def read_limits(pid):
    with open("/proc/%d/limits" % pid) as f:
        for line in f:
            if line.startswith("Max open files"):
                parts = line.split()
                return int(parts[3]), int(parts[4])
    return 0, 0


if __name__ == "__main__":
    main()
