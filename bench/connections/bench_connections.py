#!/usr/bin/env python3
"""Many concurrent POP3 connections to the headless service on loopback.

Starts vazivod-ovidad on a free port (own settings folder, HttpServer on a
closed loopback port), opens N connections at once; each reads its greeting,
sends USER and NOOP and reads both replies, then stays open until every
connection has got that far; then each sends QUIT. Prints figures only: it
passes or fails nothing.

  python3 bench/connections/bench_connections.py --binary build/bin/vazivod-ovidad
      [--connections 1000] [--burst N]
"""

import argparse
import asyncio
import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

for _name in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
    os.environ.pop(_name, None)

STEP_TIMEOUT = 60.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def proc_status(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return int(fields["Threads"]), int(fields["VmRSS"].split()[0])  # kB


def percentile(values, p):
    if not values:
        return float("nan")
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, int(round(p / 100.0 * len(ordered) + 0.5)) - 1))
    return ordered[index]


class Client:
    def __init__(self, number):
        self.number = number
        self.greeting_ms = None
        self.reply_ms = []
        self.ok = False
        self.error = None
        self.reader = self.writer = None

    async def open(self, port):
        start = time.monotonic()
        self.reader, self.writer = await asyncio.open_connection("127.0.0.1", port)
        line = await self.reader.readline()
        if not line.startswith(b"+OK"):
            raise RuntimeError("greeting %r" % line)
        self.greeting_ms = (time.monotonic() - start) * 1000.0
        for command, expect in ((b"USER bench%d\r\n" % self.number, b"+OK Password need for"),
                                (b"NOOP\r\n", b"-ERR USER or PASS wanted")):
            sent = time.monotonic()
            self.writer.write(command)
            await self.writer.drain()
            line = await self.reader.readline()
            if not line.startswith(expect):
                raise RuntimeError("reply %r" % line)
            self.reply_ms.append((time.monotonic() - sent) * 1000.0)
        self.ok = True

    async def quit(self):
        if not self.ok:
            return False
        self.writer.write(b"QUIT\r\n")
        await self.writer.drain()
        line = await self.reader.readline()
        self.writer.close()
        return line.startswith(b"+OK POP3 server signing off")


async def run_clients(port, count, burst, pid):
    """Opens every connection (at most `burst` in their opening steps at a
    time), measures the service while all are open, then signs them off."""
    clients = [Client(i) for i in range(count)]
    gate = asyncio.Semaphore(burst)

    async def one(client):
        async with gate:
            try:
                await asyncio.wait_for(client.open(port), STEP_TIMEOUT)
            except Exception as e:  # counted, not raised: this is a measurement
                client.error = repr(e)

    async def bye(client):
        try:
            return await asyncio.wait_for(client.quit(), STEP_TIMEOUT)
        except Exception:
            return False

    started = time.monotonic()
    await asyncio.gather(*(one(c) for c in clients))
    connect_s = time.monotonic() - started
    loaded = proc_status(pid)
    signed_off = sum(1 for r in await asyncio.gather(*(bye(c) for c in clients)) if r)
    return clients, connect_s, loaded, signed_off


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--connections", type=int, default=1000)
    # Connections in their opening steps at one time (0: all at once). The
    # listener's backlog is 5, so a burst of thousands mostly waits for the
    # kernel's handshake retries.
    parser.add_argument("--burst", type=int, default=0)
    args = parser.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    config = tempfile.mkdtemp(prefix="bench-connections-")
    key = os.path.join(config, "Quorvin", "Larkpen")
    os.makedirs(key)
    with open(os.path.join(key, "PellamSetting.reg"), "w", newline="\r\n") as f:
        f.write("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Quorvin\\Larkpen\\PellamSetting]\n"
                '"HttpServer"="http://127.0.0.1:%d/svcs/hotmail/httpmail.asp"\n' % free_port())
    log = open(os.path.join(config, "service.log"), "wb")
    proc = subprocess.Popen([args.binary, "--port", "0", "--smtp-port", "0"],
                            stdout=subprocess.PIPE, stderr=log,
                            env=dict(os.environ, XDG_CONFIG_HOME=config))
    try:
        line = proc.stdout.readline().decode()
        if not line.startswith("Listening on port "):
            sys.exit("the service did not start: %r" % line)
        port = int(line.split()[-1])
        # The session lines go nowhere; keep the pipe drained.
        drain = subprocess.Popen(["cat"], stdin=proc.stdout, stdout=subprocess.DEVNULL)
        idle_threads, idle_rss = proc_status(proc.pid)

        clients, connect_s, loaded, signed_off = asyncio.run(
            run_clients(port, args.connections, args.burst or args.connections, proc.pid))
        ok = [c for c in clients if c.ok]
        loaded_threads, loaded_rss = loaded

        greetings = [c.greeting_ms for c in ok]
        replies = [ms for c in ok for ms in c.reply_ms]
        errors = {}
        for c in clients:
            if c.error:
                errors[c.error] = errors.get(c.error, 0) + 1

        print("connections requested        %d (opening at once: %d)"
              % (args.connections, args.burst or args.connections))
        print("connections succeeded        %d" % len(ok))
        print("signed off with QUIT         %d" % signed_off)
        print("time to all connected        %.2f s" % connect_s)
        print("greeting latency p50 / p99   %.2f / %.2f ms" % (percentile(greetings, 50),
                                                            percentile(greetings, 99)))
        print("reply latency p50 / p99      %.2f / %.2f ms" % (percentile(replies, 50),
                                                            percentile(replies, 99)))
        print("service threads idle/loaded  %d / %d" % (idle_threads, loaded_threads))
        print("service RSS idle/loaded      %d / %d kB" % (idle_rss, loaded_rss))
        if ok:
            print("RSS per connection           %.1f kB" % ((loaded_rss - idle_rss) / len(ok)))
        for text, n in sorted(errors.items(), key=lambda kv: -kv[1])[:5]:
            print("failed: %dx %s" % (n, text))
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
        log.close()
        shutil.rmtree(config, ignore_errors=True)


if __name__ == "__main__":
    main()
