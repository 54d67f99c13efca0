#!/usr/bin/env python3
"""Build a fresh demo mailbox folder for the sample HTTPMail service.

Usage: python3 tools/sample_mailbox/make_demo.py DEST [--large-size BYTES]

DEST must not exist yet, or be an empty folder. It receives a copy of
tools/demo_mailbox (inbox, deleteditems, sentitems) plus one large message,
inbox/0006-large.eml, generated deterministically (the same bytes on every
run), so that a multi-megabyte file never has to be kept in the repository.
"""

import argparse
import base64
import os
import random
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO_SOURCE = os.path.join(os.path.dirname(HERE), "demo_mailbox")
FOLDERS = ("inbox", "deleteditems", "sentitems")
LARGE_NAME = "0006-large.eml"
LARGE_DEFAULT_SIZE = 4 * 1024 * 1024
BOUNDARY = "sample-boundary-6d2f0a"


def large_message(size=LARGE_DEFAULT_SIZE):
    """A multipart message of at least `size` octets with CR LF line ends.

    The text part numbers its lines so that a truncated transfer is easy to
    spot; the attachment is Base64 of pseudo-random bytes from a fixed start value.
    """
    head = "\r\n".join([
        "From: Sample Mailbox <postmaster@sample.invalid>",
        "To: demo@sample.invalid",
        "Subject: A large message with an attachment",
        "Date: Fri, 18 Dec 2026 09:20:00 +0000",
        "Message-ID: <0006.large@sample.invalid>",
        "MIME-Version: 1.0",
        'Content-Type: multipart/mixed; boundary="%s"' % BOUNDARY,
        "",
        "This is a multi-part message in MIME format.",
        "--" + BOUNDARY,
        "Content-Type: text/plain; charset=us-ascii",
        "",
    ]) + "\r\n"
    text = "".join("Line %06d of the text part: the quick brown fox jumps "
                   "over the lazy dog.\r\n" % n for n in range(1, 2001))
    att_head = "\r\n".join([
        "--" + BOUNDARY,
        "Content-Type: application/octet-stream; name=\"noise.bin\"",
        "Content-Transfer-Encoding: base64",
        "Content-Disposition: attachment; filename=\"noise.bin\"",
        "",
    ]) + "\r\n"
    tail = "--" + BOUNDARY + "--\r\n"
    fixed = len(head) + len(text) + len(att_head) + len(tail)
    # Each 57 raw bytes become one 76-character line plus CR LF.
    lines = max(1, -(-(size - fixed) // 78))
    rng = random.Random(20261218)
    raw = rng.randbytes(57 * lines)
    b64 = base64.encodebytes(raw).replace(b"\n", b"\r\n")
    return (head + text + att_head).encode("ascii") + b64 + tail.encode("ascii")


def build_demo(dest, large_size=LARGE_DEFAULT_SIZE):
    """Create the demo mailbox in `dest` (absent or empty) and return it."""
    if os.path.exists(dest) and os.listdir(dest):
        raise FileExistsError("destination is not empty: %s" % dest)
    os.makedirs(dest, exist_ok=True)
    for folder in FOLDERS:
        target = os.path.join(dest, folder)
        os.makedirs(target, exist_ok=True)
        source = os.path.join(DEMO_SOURCE, folder)
        if not os.path.isdir(source):
            continue
        for name in sorted(os.listdir(source)):
            if name.endswith(".eml"):
                shutil.copyfile(os.path.join(source, name),
                                os.path.join(target, name))
    with open(os.path.join(dest, "inbox", LARGE_NAME), "wb") as f:
        f.write(large_message(large_size))
    return dest


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dest", help="folder to create (absent or empty)")
    parser.add_argument("--large-size", type=int, default=LARGE_DEFAULT_SIZE,
                        help="minimum size of the large message in octets")
    args = parser.parse_args(argv)
    try:
        build_demo(args.dest, args.large_size)
    except OSError as e:
        print("make_demo: %s" % e, file=sys.stderr)
        return 1
    print(os.path.abspath(args.dest))
    return 0


if __name__ == "__main__":
    sys.exit(main())
