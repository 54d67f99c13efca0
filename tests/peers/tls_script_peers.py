#!/usr/bin/env python3
"""Two small servers for the TLS client's refusals, on free ports of
127.0.0.1, until SIGTERM:

  plain      speaks no TLS: reads what comes, answers an HTTP 400, closes
  bareclose  TLS with good.crt: reads a request head, answers an HTTP/1.0
             200 without length and ends with a bare TCP close, no
             close_notify
  sink       TLS with good.crt: reads a request with its Content-Length
             body and answers "<length> <MD5 of the body in hex>", then
             close_notify
  tls11      TLS 1.1 and nothing later, with good.crt: answers "hello"

Usage: tls_script_peers.py <certs dir>   (prints "plain=P bareclose=Q sink=R
tls11=S", then serves). Every connection is bounded by a 5 s timeout.
"""

import hashlib
import os
import signal
import socket
import ssl
import sys
import threading

BODY = b"x" * 32000


def listener():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    return s


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data and len(data) < 65536:
        piece = conn.recv(4096)
        if not piece:
            break
        data += piece
    return data


def serve_plain(conn):
    try:
        conn.recv(4096)
        conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                     b"Connection: close\r\n\r\n")
    finally:
        conn.close()


def serve_bare_close(context, conn):
    try:
        tls = context.wrap_socket(conn, server_side=True)
        read_head(tls)
        tls.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + BODY)
        # The TCP close without TLS's: the raw socket goes, unwrapped.
        raw = socket.socket(fileno=tls.detach())
        raw.shutdown(socket.SHUT_WR)
        raw.settimeout(5)
        while raw.recv(4096):
            pass
        raw.close()
    except (OSError, ssl.SSLError):
        conn.close()


def serve_sink(context, conn):
    try:
        tls = context.wrap_socket(conn, server_side=True)
        data = read_head(tls)
        head, _, body = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        while len(body) < length:
            piece = tls.recv(65536)
            if not piece:
                break
            body += piece
        answer = b"%d %s" % (len(body), hashlib.md5(body).hexdigest().encode())
        tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                    % len(answer) + answer)
        tls.unwrap().close()
    except (OSError, ssl.SSLError, ValueError):
        conn.close()


def serve_hello(context, conn):
    try:
        tls = context.wrap_socket(conn, server_side=True)
        read_head(tls)
        tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nhello\n")
        tls.unwrap().close()
    except (OSError, ssl.SSLError):
        conn.close()


def accept_loop(server, handle):
    while True:
        conn, _ = server.accept()
        conn.settimeout(5)
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


def main():
    certs = sys.argv[1]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(certs, "good.crt"), os.path.join(certs, "good.key"))
    # An old server: TLS 1.1 at most (the default security level allows no
    # TLS 1.1 at all).
    old = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    old.set_ciphers("DEFAULT:@SECLEVEL=0")
    old.minimum_version = ssl.TLSVersion.TLSv1_1
    old.maximum_version = ssl.TLSVersion.TLSv1_1
    old.load_cert_chain(os.path.join(certs, "good.crt"), os.path.join(certs, "good.key"))
    plain, bare, sink, tls11 = listener(), listener(), listener(), listener()
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    threading.Thread(target=accept_loop, args=(plain, serve_plain), daemon=True).start()
    threading.Thread(target=accept_loop, args=(bare, lambda c: serve_bare_close(context, c)),
                     daemon=True).start()
    threading.Thread(target=accept_loop, args=(sink, lambda c: serve_sink(context, c)),
                     daemon=True).start()
    threading.Thread(target=accept_loop, args=(tls11, lambda c: serve_hello(old, c)),
                     daemon=True).start()
    print("plain=%d bareclose=%d sink=%d tls11=%d"
          % (plain.getsockname()[1], bare.getsockname()[1], sink.getsockname()[1],
             tls11.getsockname()[1]), flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
