#!/usr/bin/env python3
"""Several bridges behind a TCP load balancer: a session keeps no state
between connections, so any bridge can serve any connection.

HAProxy (TCP mode, health checks on the POP3 greeting) stands before three
headless bridges on loopback, all serving one mailbox (through a sample
HTTPMail service each). 300 poplib sessions are live at once, with 30 curl
pop3:// fetches beside them at the kill; each client is a user of its own, so that every
bridge's output tells whose sessions it served, and every message fetched is
checked byte for byte. Then one bridge is killed with SIGKILL:

- the sessions it held fail cleanly: the client sees the connection close
  (no time-out, no wrong bytes), and the messages those clients had deleted
  stay in the inbox, since their QUIT never reached a bridge (a curl fetch
  whose whole message was already in the sockets' buffers still ends
  well; one cut short is a prefix of the message: curl 7.88 ends a POP3
  RETR cut by a close with status 0);
- the sessions on the other two go on to the end;
- new sessions all go to the other two;
- the mailbox afterwards: exactly the messages of the DELE+QUIT sessions
  that ended well are in deleteditems, every other message is in the inbox.

Run: python3 tests/e2e/test_haproxy.py --bin build/bin
"""

import os
import poplib
import random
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from e2e_harness import (  # noqa: E402
    MAKE_DEMO, SERVER, STEP_TIMEOUT, Message, Process, bridge_program,
    free_port, main, pop3_form, read_text, settings_text, wait_for)

BRIDGES = 3
HOLDERS = 30         # first wave: DELE, then wait for the kill, then QUIT
LOOPERS = 270        # first wave: RETR after RETR until the second wave is done
FIRST_CURLS = 30     # first wave, beside them: one fetch each, under way at the kill
LATE_DELETERS = 15   # second wave: DELE+QUIT
LATE_READERS = 25    # second wave: RETR and QUIT
LATE_CURLS = 10      # second wave: one fetch each
LARGE_SIZE = 1200000
RUN_TIMEOUT = 90     # the whole run, well inside ctest's limit
CHECK_INTERVAL_MS = 300

# How a client may see its bridge go: the connection closes (poplib's
# "-ERR EOF") or is reset.
CONNECTION_GONE = (ConnectionResetError, BrokenPipeError, ConnectionAbortedError)


def haproxy_config(front_port, bridge_ports, stats_socket):
    servers = "\n".join(
        "    server bridge%d 127.0.0.1:%d check" % (i, port)
        for i, port in enumerate(bridge_ports))
    return """\
global
    maxconn 4000
    stats socket %(stats)s mode 600 level admin

defaults
    mode tcp
    timeout connect 2s
    timeout client 60s
    timeout server 60s
    # A connection refused by a dead bridge is tried again on another.
    retries 3
    option redispatch 1

frontend pop3
    bind 127.0.0.1:%(front)d
    default_backend bridges

backend bridges
    balance leastconn
    # Healthy: the bridge greets with +OK (and signs off on QUIT).
    option tcp-check
    tcp-check connect
    tcp-check expect string +OK
    tcp-check send QUIT\\r\\n
    tcp-check expect string +OK
    default-server inter %(inter)dms fall 2 rise 2
%(servers)s
""" % {"stats": stats_socket, "front": front_port, "servers": servers,
       "inter": CHECK_INTERVAL_MS}


class Outcome:
    """What one client session did, filled in by its thread."""

    def __init__(self, user, kind, wave, deletes=None):
        self.user = user
        self.kind = kind
        self.wave = wave
        self.deletes = deletes  # the message name it marks deleted
        self.done = False       # ended with "+OK" to QUIT (curl: status 0)
        self.error = None       # a clean failure: the connection went
        self.fault = None       # anything else: fails the test
        self.fetched = 0        # messages compared byte for byte


class HaproxyTest(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="e2e-haproxy-")
        self.processes = []
        self.curls = []
        self.addCleanup(self._clean_up)
        self.failed_output = True

    def _clean_up(self):
        for proc in self.curls:
            if proc.poll() is None:
                proc.kill()
            proc.communicate()
        for process in reversed(self.processes):
            if process.alive():
                process.popen.kill()
                process.popen.wait(STEP_TIMEOUT)
        if self.failed_output:
            for process in self.processes:
                sys.stderr.write("---- %s stdout\n%s\n---- %s stderr\n%s\n" % (
                    process.name, read_text(process.stdout_path, 20000),
                    process.name, read_text(process.stderr_path, 20000)))
        if os.environ.get("KEEP_TMP"):
            return
        shutil.rmtree(self.tmp, ignore_errors=True)

    # -- the world --

    def make_mailbox(self):
        self.mailbox = os.path.join(self.tmp, "mailbox")
        subprocess.run([sys.executable, MAKE_DEMO, self.mailbox, "--large-size",
                        str(LARGE_SIZE)], check=True, stdout=subprocess.DEVNULL,
                       timeout=STEP_TIMEOUT)
        # One message for each client that deletes one, named to sort after
        # the demo's, so that the demo's numbers 1-6 never change (curl
        # fetches by number).
        rng = random.Random(7)
        inbox = os.path.join(self.mailbox, "inbox")
        for i in range(HOLDERS + LATE_DELETERS):
            lines = ["From: sender%d@sample.invalid" % i,
                     "To: demo@sample.invalid",
                     "Subject: Message %d to delete" % i,
                     "Message-ID: <del%d@sample.invalid>" % i, ""]
            for n in range(rng.randrange(20, 400)):
                text = "".join(rng.choice("abcdefghij .") for _ in range(rng.randrange(0, 70)))
                lines.append(text)
            with open(os.path.join(inbox, "zz-del-%03d.eml" % i), "wb") as f:
                f.write(("\r\n".join(lines) + "\r\n").encode())
        self.messages = {}
        for number, name in enumerate(sorted(os.listdir(inbox)), 1):
            with open(os.path.join(inbox, name), "rb") as f:
                self.messages[name] = Message(number, name, f.read())
        self.kept = [m for m in self.messages.values()
                     if not m.name.startswith("zz-")]
        self.assertEqual([m.number for m in self.kept], list(range(1, 7)))
        self.small = [m for m in self.kept if m.size < 100000]

    def start_services(self, users):
        """One sample service per bridge, all serving the one mailbox (the
        service is a small Python program: one of them would be slower than
        the three bridges together). Each user has an account of their own."""
        accounts = os.path.join(self.tmp, "accounts")
        with open(accounts, "w") as f:
            for user in users:
                f.write("%s pw-%s\n" % (user, user))
        self.request_logs = []
        self.http_ports = [self.start_service(i, accounts) for i in range(BRIDGES)]

    def start_service(self, index, accounts):
        request_log = os.path.join(self.tmp, "requests%d.log" % index)
        self.request_logs.append(request_log)
        port_file = os.path.join(self.tmp, "http%d.port" % index)
        # The sample service as it is, but with room for a burst of
        # connections in its listen queue (the standard library's is 5).
        launcher = ("import runpy, socketserver, sys; "
                    "socketserver.TCPServer.request_queue_size = 1024; "
                    "sys.argv = sys.argv[1:]; "
                    "runpy.run_path(sys.argv[0], run_name='__main__')")
        service = Process("service%d" % index, [
            sys.executable, "-c", launcher, SERVER, "--mailbox", self.mailbox, "--accounts",
            accounts, "--port", "0", "--port-file", port_file, "--log",
            request_log], self.tmp)
        self.processes.append(service)
        return wait_for(lambda: int(read_text(port_file).strip() or 0), STEP_TIMEOUT,
                        "the sample service")

    def start_bridges(self):
        self.bridges = []
        self.bridge_ports = []
        for i in range(BRIDGES):
            # Each bridge's settings name its sample service.
            config = os.path.join(self.tmp, "config%d" % i)
            os.makedirs(os.path.join(config, "Quorvin", "Larkpen"))
            with open(os.path.join(config, "Quorvin", "Larkpen",
                                   "PellamSetting.reg"), "w", newline="") as f:
                f.write(settings_text({
                    "HttpServer": "http://127.0.0.1:%d/svcs/hotmail/httpmail.asp"
                    % self.http_ports[i], "SMTPPort": 0}))
            env = dict(os.environ, XDG_CONFIG_HOME=config, HOME=self.tmp)
            bridge = Process("bridge%d" % i, [bridge_program(), "--port", "0"],
                             self.tmp, env)
            self.processes.append(bridge)
            self.bridges.append(bridge)
        for bridge in self.bridges:
            def listening(bridge=bridge):
                found = re.search(r"^Listening on port (\d+)$", bridge.stdout(), re.M)
                if not found and not bridge.alive():
                    raise AssertionError("%s ended at start-up" % bridge.name)
                return int(found.group(1)) if found else None
            self.bridge_ports.append(wait_for(listening, STEP_TIMEOUT, bridge.name))

    def start_haproxy(self):
        self.front_port = free_port()
        self.stats_socket = os.path.join(self.tmp, "haproxy.sock")
        config = os.path.join(self.tmp, "haproxy.cfg")
        with open(config, "w") as f:
            f.write(haproxy_config(self.front_port, self.bridge_ports,
                                   self.stats_socket))
        haproxy = shutil.which("haproxy") or "/usr/sbin/haproxy"
        check = subprocess.run([haproxy, "-c", "-f", config], capture_output=True,
                               text=True, timeout=STEP_TIMEOUT)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.haproxy = Process("haproxy", [haproxy, "-db", "-f", config], self.tmp)
        self.processes.append(self.haproxy)
        wait_for(lambda: self.server_states() == ["UP"] * BRIDGES, STEP_TIMEOUT,
                 "HAProxy to find every bridge healthy")

    def server_states(self):
        """The backend's servers' states from HAProxy's stats socket."""
        if not self.haproxy.alive():
            raise AssertionError("HAProxy ended:\n" + read_text(self.haproxy.stderr_path))
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.settimeout(STEP_TIMEOUT)
                s.connect(self.stats_socket)
                s.sendall(b"show stat\n")
                data = b""
                while True:
                    piece = s.recv(65536)
                    if not piece:
                        break
                    data += piece
        except OSError:
            return None
        rows = [line.split(",") for line in data.decode().splitlines()
                if line.startswith("bridges,bridge")]
        return [row[17].split(" ")[0] for row in rows]

    # -- the clients --

    def fetch(self, client, outcome, name):
        """RETR of `name` by its UIDL, checked byte for byte."""
        message = self.messages[name]
        number = self.numbers(client)[message.uid]
        _, lines, _ = client.retr(number)
        got = b"".join(line + b"\r\n" for line in lines)
        if got != pop3_form(message.data):
            raise AssertionError("%s: RETR of %s differs (%d bytes, wanted %d)" % (
                outcome.user, name, len(got), len(pop3_form(message.data))))
        outcome.fetched += 1

    def numbers(self, client):
        _, lines, _ = client.uidl()
        table = {}
        for line in lines:
            number, uid = line.decode().split(" ", 1)
            table[uid] = int(number)
        return table

    def pop_session(self, outcome, ready, go_on):
        """One poplib session of the kind named in `outcome`."""
        rng = random.Random(outcome.user)
        client = None
        released = False
        try:
            client = poplib.POP3("127.0.0.1", self.front_port, timeout=STEP_TIMEOUT)
            client.user(outcome.user)
            client.pass_("pw-" + outcome.user)
            self.fetch(client, outcome, rng.choice(self.small).name)
            if outcome.deletes:
                self.fetch(client, outcome, outcome.deletes)
                client.dele(self.numbers(client)[self.messages[outcome.deletes].uid])
            if ready is not None:
                ready.release()
                released = True
            if outcome.kind == "looper":
                # Once every session is in: a RETR now and then, so that
                # the kill finds some of them mid-message.
                self.all_in.wait(RUN_TIMEOUT)
                while not go_on.wait(rng.uniform(0.2, 1.0)):
                    self.fetch(client, outcome, rng.choice(self.small).name)
                    self.loop_fetches += 1
            elif go_on is not None:
                go_on.wait(RUN_TIMEOUT)
            client.quit()
            outcome.done = True
        except poplib.error_proto as e:
            if str(e) == "-ERR EOF":
                outcome.error = "connection closed"
            else:
                outcome.fault = "answered %r" % (e.args,)
        except CONNECTION_GONE as e:
            outcome.error = type(e).__name__
        except Exception as e:  # noqa: BLE001 - reported as a fault
            outcome.fault = "%s: %s" % (type(e).__name__, e)
        finally:
            if ready is not None and not released:
                ready.release()  # the outcome tells; nobody waits for it
            if client is not None:
                try:
                    client.close()
                except OSError:
                    pass

    def start_curl(self, outcome, number):
        path = os.path.join(self.tmp, "curl-%s.eml" % outcome.user)
        argv = ["curl", "-s", "-S", "--max-time", str(RUN_TIMEOUT),
                "pop3://127.0.0.1:%d/%d" % (self.front_port, number),
                "-u", "%s:pw-%s" % (outcome.user, outcome.user), "-o", path]
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.curls.append(proc)
        return (outcome, number, path, proc)

    def finish_curl(self, entry, deadline):
        outcome, number, path, proc = entry
        try:
            _, err = proc.communicate(timeout=max(1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            outcome.fault = "curl did not end"
            return
        if proc.returncode != 0:
            # 56: receive failure, 18: partial transfer, 8: no proper reply
            outcome.error = "curl status %d: %s" % (proc.returncode, err.decode().strip())
            if proc.returncode == 28:
                outcome.fault = "curl timed out: " + outcome.error
            return
        with open(path, "rb") as f:
            got = f.read()
        message = next(m for m in self.kept if m.number == number)
        want = pop3_form(message.data)
        if len(got) < len(want) and want.startswith(got):
            # curl ends with status 0 when a RETR's connection closes before
            # the end-of-message line: a message cut short, not a wrong one.
            outcome.error = "curl: the message cut short at %d of %d bytes" % (
                len(got), len(want))
            return
        if got != want:
            outcome.fault = "curl fetched %d bytes of %s, wanted %d" % (
                len(got), message.name, len(pop3_form(message.data)))
            return
        outcome.fetched = 1
        outcome.done = True

    # -- the run --

    def users_served(self, bridge):
        """The users whose sessions `bridge` served (its status lines)."""
        return set(re.findall(r"^Session \d+ status: (u\d{4}): ", bridge.stdout(), re.M))

    def test_sessions_survive_a_killed_bridge(self):
        poplib._MAXLINE = 1 << 20
        self.make_mailbox()
        deletable = sorted(n for n in self.messages if n.startswith("zz-"))
        plan = []
        users = iter("u%04d" % i for i in range(1, 10000))
        for i in range(HOLDERS):
            plan.append(Outcome(next(users), "holder", 1, deletable[i]))
        for _ in range(LOOPERS):
            plan.append(Outcome(next(users), "looper", 1))
        first_curls = [Outcome(next(users), "curl", 1) for _ in range(FIRST_CURLS)]
        late = [Outcome(next(users), "deleter", 2, deletable[HOLDERS + i])
                for i in range(LATE_DELETERS)]
        late += [Outcome(next(users), "reader", 2) for _ in range(LATE_READERS)]
        late_curls = [Outcome(next(users), "curl", 2) for _ in range(LATE_CURLS)]
        everyone = plan + first_curls + late + late_curls

        self.start_services([o.user for o in everyone])
        self.start_bridges()
        self.start_haproxy()
        deadline = time.monotonic() + RUN_TIMEOUT

        # First wave: 270 poplib sessions logged in at once ...
        ready = threading.Semaphore(0)
        self.all_in = threading.Event()
        self.loop_fetches = 0
        started = time.monotonic()
        holders_quit = threading.Event()
        second_wave_done = threading.Event()
        threads = []
        for outcome in plan:
            go_on = holders_quit if outcome.kind == "holder" else second_wave_done
            thread = threading.Thread(target=self.pop_session,
                                      args=(outcome, ready, go_on), daemon=True)
            thread.start()
            threads.append(thread)
        for count in range(len(plan)):
            if not ready.acquire(timeout=max(0, deadline - time.monotonic())):
                stuck = [o.user for o in plan if not o.fault and not o.error][:10]
                self.fail("%d of the first wave's %d sessions logged in in time; errors: %s"
                          % (count, len(plan), sorted({"%s %s" % (o.kind, o.error or o.fault)
                                                       for o in plan if o.error or o.fault})))
        faults = [o for o in plan if o.fault]
        self.assertEqual([], ["%s: %s" % (o.user, o.fault) for o in faults])
        wanted = {o.user for o in plan}
        wait_for(lambda: set().union(*(self.users_served(b) for b in self.bridges)) >= wanted,
                 STEP_TIMEOUT, "all 300 first-wave sessions to be served")
        live = sum(1 for t in threads if t.is_alive())
        self.assertEqual(live, HOLDERS + LOOPERS, "poplib sessions live at once; ended: %s" % [
            "%s %s: %s" % (o.user, o.kind, o.error or o.fault) for o in plan if o.error or o.fault])
        self.all_in.set()
        logged_in = time.monotonic()
        # ... and 30 curl fetches beside them.
        first_runs = [self.start_curl(o, 1 + i % len(self.kept))
                      for i, o in enumerate(first_curls)]
        # The kill comes with RETRs under way.
        wait_for(lambda: self.loop_fetches >= LOOPERS // 4, STEP_TIMEOUT,
                 "the first wave's RETRs to get going")

        # One bridge goes.
        victim = self.bridges[0]
        victim.popen.send_signal(signal.SIGKILL)
        victim.popen.wait(STEP_TIMEOUT)
        killed_users = self.users_served(victim)
        kill_time = time.monotonic()

        # The curl fetches end (the sample service lists a folder without a
        # lock against moves: no log-in may list while a QUIT moves), then
        # the held sessions say QUIT; those on the killed bridge find it gone.
        for run in first_runs:
            self.finish_curl(run, deadline)
        holders_quit.set()
        for thread, outcome in zip(threads, plan):
            if outcome.kind == "holder":
                thread.join(max(0, deadline - time.monotonic()))
                self.assertFalse(thread.is_alive(), "a held session did not end in time")

        # Second wave, at once: every session is served by the other two.
        # The deleters say QUIT once every log-in of this wave is done.
        late_ready = threading.Semaphore(0)
        late_go = threading.Event()
        late_threads = []
        for outcome in late:
            thread = threading.Thread(target=self.pop_session,
                                      args=(outcome, late_ready, late_go), daemon=True)
            thread.start()
            late_threads.append(thread)
        for _ in late:
            self.assertTrue(late_ready.acquire(timeout=max(0, deadline - time.monotonic())),
                            "the second wave did not log in in time")
        late_go.set()
        for thread in late_threads:
            thread.join(max(0, deadline - time.monotonic()))
            self.assertFalse(thread.is_alive(), "a second-wave session did not end in time")
        late_runs = [self.start_curl(o, 1 + i % len(self.kept))
                     for i, o in enumerate(late_curls)]
        for run in late_runs:
            self.finish_curl(run, deadline)
        second_wave_done.set()
        for thread in threads:
            thread.join(max(0, deadline - time.monotonic()))
            self.assertFalse(thread.is_alive(), "a client session did not end in time")
        wait_for(lambda: self.server_states() == ["DOWN", "UP", "UP"],
                 STEP_TIMEOUT, "HAProxy to take the killed bridge out")

        # Every outcome as expected.
        faults = [o for o in everyone if o.fault]
        self.assertEqual([], ["%s (%s): %s" % (o.user, o.kind, o.fault) for o in faults])
        survivors = set().union(*(self.users_served(b) for b in self.bridges[1:]))
        unnamed = 0
        for outcome in everyone:
            on_victim = outcome.user in killed_users
            on_survivor = outcome.user in survivors
            self.assertFalse(on_victim and on_survivor, "%s was served by two bridges"
                             % outcome.user)
            if not on_victim and not on_survivor:
                # A curl whose session the kill ended before it gave its
                # name: it must have seen the connection close.
                self.assertEqual((outcome.wave, outcome.kind), (1, "curl"),
                                 "%s was served by no bridge" % outcome.user)
                self.assertFalse(outcome.done, "%s ended well, served by no bridge"
                                 % outcome.user)
                self.assertIsNotNone(outcome.error)
                unnamed += 1
                continue
            if on_victim:
                self.assertEqual(outcome.wave, 1, "%s: a new session went to the killed "
                                 "bridge" % outcome.user)
                if outcome.kind == "curl" and outcome.done:
                    # The whole message was already in the sockets' buffers
                    # on its way to curl, which then leaves without QUIT's
                    # answer.
                    continue
                self.assertFalse(outcome.done, "%s ended well on the killed bridge" % outcome.user)
                self.assertIsNotNone(outcome.error)
            else:
                self.assertTrue(outcome.done, "%s (%s) on a live bridge failed: %s" % (
                    outcome.user, outcome.kind, outcome.error))

        # The mailbox: the deletions of the sessions that ended well moved,
        # nothing else.
        moved = {o.deletes for o in everyone if o.deletes and o.done}
        kept_back = {o.deletes for o in everyone if o.deletes and not o.done}
        inbox = set(os.listdir(os.path.join(self.mailbox, "inbox")))
        trash = set(os.listdir(os.path.join(self.mailbox, "deleteditems")))
        self.assertEqual(trash, moved)
        self.assertEqual(inbox, set(self.messages) - moved)
        for name in trash:
            with open(os.path.join(self.mailbox, "deleteditems", name), "rb") as f:
                self.assertEqual(f.read(), self.messages[name].data, name)
        moves = [line for log in self.request_logs for line in read_text(log).splitlines()
                 if line.startswith("MOVE ")]
        self.assertEqual(len(moves), len(moved), "MOVE requests")

        # The two bridges left stop as usual.
        for bridge in self.bridges[1:]:
            self.assertTrue(bridge.alive(), bridge.name)
            self.assertEqual(bridge.stop(), 0, bridge.name)

        by_kind = {}
        for o in everyone:
            row = by_kind.setdefault((o.wave, o.kind), [0, 0, 0])
            row[0] += 1
            row[1 if o.done else 2] += 1
        print("\nbridges behind HAProxy: %d sessions, %d poplib sessions live at once "
              "before the kill" % (len(everyone), live))
        for (wave, kind), (total, done, failed) in sorted(by_kind.items()):
            print("  wave %d %-9s %3d sessions: %3d ended well, %3d failed when "
                  "their bridge was killed" % (wave, kind, total, done, failed))
        print("  killed bridge served %d of the sessions (and %d curl sessions ended "
              "before they gave their name); failures seen: %s" % (
                  len(killed_users), unnamed, sorted({(o.error or "").split(":")[0]
                                                      for o in everyone if o.error})))
        print("  messages fetched and compared: %d" % sum(o.fetched for o in everyone))
        print("  mailbox: %d moved to deleteditems (%d DELE+QUIT ended well), %d deleted "
              "but kept (their bridge was killed), %d in the inbox"
              % (len(trash), len(moved), len(kept_back), len(inbox)))
        print("  run: %.1f s; all 300 logged in after %.1f s; second wave and wind-down "
              "%.1f s after the kill" % (time.monotonic() - started, logged_in - started,
                                          time.monotonic() - kill_time))
        self.failed_output = False


if __name__ == "__main__":
    main()
