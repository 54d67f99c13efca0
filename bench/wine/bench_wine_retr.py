#!/usr/bin/env python3
"""A large RETR through the Windows program under wine against the same
through the Linux program, in one run.

Each bridge in turn sits between curl (POP3, on loopback) and the sample
HTTPMail service holding one large message; the RETR of that message is
timed end to end (--runs times, the median kept), and every copy is
checked byte for byte. Prints the throughput of each and the ratio
Windows/Linux. A figure, not a target: wine is not Windows.

  python3 bench/wine/bench_wine_retr.py --linux-bin build/bin \\
      --windows-bin build-win/bin --prefix build-win/wineprefix-e2e \\
      [--size-mb 100] [--runs 3]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import e2e_harness as harness  # noqa: E402


def time_retr(bin_dir, prefix, size, runs):
    harness.BIN_DIR = bin_dir
    harness.WINE_PREFIX = prefix
    with tempfile.TemporaryDirectory() as folder:
        stack = harness.Stack(folder, large_size=size)
        try:
            stack.start()
            number = next(m.number for m in stack.messages if len(m.data) >= size)
            # What curl writes: the message as it travels in POP3.
            want = harness.pop3_form(stack.messages[number - 1].data)
            times = []
            for _ in range(runs):
                started = time.monotonic()
                got = subprocess.run(
                    ["curl", "-s", "--max-time", "600", "-u", "%s:%s" % (
                        harness.USER, harness.PASSWORD),
                     "pop3://127.0.0.1:%d/%d" % (stack.pop3_port, number)],
                    capture_output=True, check=True).stdout
                times.append(time.monotonic() - started)
                if got != want:
                    raise SystemExit("the message arrived changed (%d of %d octets)"
                                     % (len(got), len(want)))
            return statistics.median(times), len(want)
        finally:
            stack.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--linux-bin", default=os.path.join(ROOT, "build", "bin"))
    parser.add_argument("--windows-bin", default=os.path.join(ROOT, "build-win", "bin"))
    parser.add_argument("--prefix", default=os.path.join(ROOT, "build-win", "wineprefix-e2e"))
    parser.add_argument("--size-mb", type=int, default=100)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    size = args.size_mb << 20
    linux, octets = time_retr(args.linux_bin, None, size, args.runs)
    windows, _ = time_retr(args.windows_bin, os.path.abspath(args.prefix), size, args.runs)
    mb = octets / 1e6
    print("RETR of %.1f MB (median of %d):" % (mb, args.runs))
    print("  Linux program:              %6.2f s  %7.1f MB/s" % (linux, mb / linux))
    print("  Windows program under wine: %6.2f s  %7.1f MB/s" % (windows, mb / windows))
    print("  ratio Windows/Linux (throughput): %.2f" % (linux / windows))


if __name__ == "__main__":
    main()
