#!/usr/bin/env python3
"""Sample HTTPMail service over a folder of message files.

A small stand-in for a web-mail service that speaks HTTPMail (WebDAV
PROPFIND, GET and MOVE over HTTP/1.0 and HTTP/1.1 with keep-alive), for
trying the bridge out and for end-to-end tests. Python 3 standard library
only.

Command line:

  python3 tools/sample_mailbox/server.py --mailbox DIR --user NAME
      --password PW [--port N] [--host 127.0.0.1] [--auth digest|basic|front]
      [--no-qop] [--redirect] [--refuse-move] [--break-body] [--chunked]
      [--no-keep-alive] [--public-url URL] [--list-folders]
      [--plain-url URL --plain-links KINDS] [--port-file F] [--log F]
      [--accounts F] [--demo] [--refuse-send] [--no-sendmsg]
      [--length-required] [--verbose]

  --mailbox DIR     the account's folders: DIR/inbox, DIR/deleteditems and
                    DIR/sentitems, each holding messages as *.eml files (raw
                    bytes, served unchanged). A name ending in ".read.eml"
                    is reported as read (hm:read 1), any other as unread.
  --demo            serve a fresh copy of tools/demo_mailbox, with a large
                    message added, from a temporary folder that is removed
                    on exit (instead of --mailbox).
  --user, --password  the one account (both required unless --accounts).
  --accounts F      more accounts, one a line: "NAME PASSWORD [MAILBOX]"
                    ('#' starts a comment line; a relative MAILBOX is taken
                    from F's folder; without one, --mailbox is used).
  --port N          TCP port (default 0: any free port). The port in use
                    is printed on stdout and, with --port-file F, written to
                    F (atomically, followed by a newline).
  --host H          address to listen on (default 127.0.0.1).
  --auth digest|basic  the challenge (default digest, with qop="auth").
  --auth front      no challenge: a front end that passes requests on
                    (lighttpd or Apache with its own authentication) has
                    checked the credentials, and every request is taken as
                    the --user account's (needs --user, not --accounts).
  --no-qop          Digest without qop: the answer must then be the RFC
                    2069 form (qop absent or empty).
  --redirect        requests to the gateway get a 302 to a second gateway
                    path, which then challenges and answers.
  --refuse-move     every MOVE is answered 403 and moves nothing.
  --refuse-send     every POST to the send gateway is answered 403 and
                    stores nothing.
  --no-sendmsg      the log-in answer names no send gateway (hm:sendmsg).
  --length-required a request body in chunked transfer coding is answered
                    411 (by default an HTTP/1.1 request may send its body
                    in chunks; one whose last chunk never comes is
                    dropped, as is a body shorter than its Content-Length).

The send gateway (hm:sendmsg, /svcs/hotmail/sendmsg.asp) takes a POST with
Content-Type message/rfc821: "MAIL FROM:<a>" CR LF, "RCPT TO:<b>" CR LF per
recipient, an empty line, then the message. The whole post is stored in
MAILBOX/outgoing, and with "SAVEINSENT: t" the message alone in
MAILBOX/sentitems; the answer is 200.
  --break-body      a message GET sends the head with the full length and
                    half of the bytes, then closes the connection.
  --chunked         message GETs over HTTP/1.1 use chunked transfer coding.
  --no-keep-alive   every answer carries "Connection: close" and the
                    connection is closed after it (by default HTTP/1.1
                    connections, and HTTP/1.0 ones that ask for it, are
                    kept open for the next request).
  --public-url URL  the scheme, host and port under which clients reach the
                    service when a front end stands before it (an HTTPS
                    server passing requests on, e.g.
                    https://localhost:8443): every URL the service hands
                    out (folders, messages, redirects) starts with it
                    instead of http://HOST:PORT.
  --list-folders    a folder's listing (the inbox PROPFIND) also holds, as
                    WebDAV servers answer, the folder's own entry first and
                    a sub-folder entry FOLDER/archive/ after the first
                    message, both with D:isfolder 1 (the sub-folder is not
                    served; a MOVE of a folder is refused with 403).
  --plain-url URL   with --plain-links: the scheme, host and port that the
  --plain-links KINDS  links of the named kinds (comma-separated: folderroot,
                    inbox, deleteditems, messages) start with instead, e.g.
                    http://127.0.0.1:9 behind an https --public-url: a
                    client reached over https must not follow them.
  --log F           one line per request appended to F:
                    "METHOD TARGET STATUS key=value ...", the keys being
                    conn (connection number), version, user, and for MOVE
                    dest (the Destination header) and moved-to. Passwords
                    and Authorization values are never logged.
  --verbose         also copy the log lines to stderr.

URLs (HOST is the host name the client sent in its Host header, PORT the
port in use):
  gateway           http://HOST:PORT/svcs/hotmail/httpmail.asp
  second gateway    http://HOST:PORT/svcs/hotmail/httpmail2.asp?redir=1
  folder root       http://HOST:PORT/folders/USER/
  folders           http://HOST:PORT/folders/USER/inbox/ (deleteditems/,
                    sentitems/)
  messages          http://HOST:PORT/folders/USER/inbox/FILE.eml
USER and FILE are percent-encoded. Every request must carry valid
credentials; each answer has a Content-Length (or is chunked) and a
non-empty body, except an empty message, which is followed by a close.
Stop the service with Ctrl-C or SIGTERM.
"""

import argparse
import http.server
import os
import re
import shutil
import signal
import socket
import sys
import tempfile
import threading
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import davxml  # noqa: E402
import httpauth  # noqa: E402
import make_demo  # noqa: E402
import store  # noqa: E402

GATEWAY = "/svcs/hotmail/httpmail.asp"
GATEWAY2 = "/svcs/hotmail/httpmail2.asp"
GATEWAY2_TARGET = GATEWAY2 + "?redir=1"
SENDMSG = "/svcs/hotmail/sendmsg.asp"
FOLDERS_PREFIX = "/folders/"
MAX_REQUEST_BODY = 1 << 20
MAX_SEND_BODY = 64 << 20
ENVELOPE_LINE_RE = re.compile(rb"^(MAIL FROM|RCPT TO):<([^<>\r\n]*)>$")
CHUNK_PATTERN = (7, 1000, 4096, 16384, 65536)  # chunk sizes, cycled
HOST_RE = re.compile(r"^(?:[A-Za-z0-9.-]+|\[[0-9A-Fa-f:.]+\])$")


PLAIN_LINK_KINDS = {"folderroot", "inbox", "deleteditems", "messages"}


def log_safe(text):
    """One log field: no blanks, no control characters."""
    return "".join(c if 32 < ord(c) < 127 else "%%%02X" % (ord(c) & 0xFF)
                   for c in str(text))


def page(title):
    return ("<html><head><title>%s</title></head><body><h1>%s</h1>"
            "</body></html>\n" % (title, title)).encode("ascii")


class Config:
    def __init__(self, args, accounts):
        self.accounts = accounts
        self.auth = httpauth.Authenticator(accounts, args.auth,
                                           offer_qop=not args.no_qop)
        self.redirect = args.redirect
        self.refuse_move = args.refuse_move
        self.refuse_send = args.refuse_send
        self.sendmsg = not args.no_sendmsg
        self.length_required = args.length_required
        self.send_lock = threading.Lock()
        self.break_body = args.break_body
        self.chunked = args.chunked
        self.keep_alive = not args.no_keep_alive
        self.host = args.host
        self.public_url = (args.public_url or "").rstrip("/")
        self.list_folders = args.list_folders
        self.plain_url = (args.plain_url or "").rstrip("/")
        self.plain_links = set(filter(None, (args.plain_links or "")
                                      .split(",")))
        self.verbose = args.verbose
        self.log_file = open(args.log, "a", encoding="utf-8") \
            if args.log else None
        self.log_lock = threading.Lock()
        self.conn_lock = threading.Lock()
        self.conn_count = 0

    def next_conn(self):
        with self.conn_lock:
            self.conn_count += 1
            return self.conn_count

    def log(self, line):
        with self.log_lock:
            if self.log_file:
                self.log_file.write(line + "\n")
                self.log_file.flush()
            if self.verbose:
                sys.stderr.write(line + "\n")
                sys.stderr.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "SampleHTTPMail/1.0"
    timeout = 120  # idle keep-alive connections are dropped after this

    # ---- plumbing -------------------------------------------------------

    def setup(self):
        super().setup()
        self.conn_id = self.server.config.next_conn()

    def log_message(self, format, *args):  # noqa: A002 (base class name)
        pass  # our own log line is written by log_request

    def log_request(self, code="-", size="-"):
        config = self.server.config
        fields = [log_safe(getattr(self, "command", None) or "-"),
                  log_safe(getattr(self, "path", None) or "-"),
                  log_safe(code if not isinstance(code, int)
                           else int(code)),
                  "conn=%d" % self.conn_id,
                  "version=%s" % log_safe(getattr(self, "request_version",
                                                  "-"))]
        user = getattr(self, "auth_user", None)
        if user:
            fields.append("user=%s" % log_safe(user))
        if getattr(self, "command", None) == "MOVE" and self.headers:
            fields.append("dest=%s" % log_safe(
                self.headers.get("Destination", "")))
            moved = getattr(self, "moved_to", None)
            if moved:
                fields.append("moved-to=%s" % log_safe(moved))
        config.log(" ".join(fields))

    def base_url(self):
        """http://HOST:PORT of this service, HOST as the client named it
        (or the --public-url)."""
        if self.server.config.public_url:
            return self.server.config.public_url
        host = (self.headers.get("Host") or "").strip()
        if host.startswith("["):
            host = host[:host.find("]") + 1] if "]" in host else ""
        else:
            host = host.split(":", 1)[0]
        if not HOST_RE.match(host):
            host = self.server.config.host
            if host in ("", "0.0.0.0", "::"):
                host = "127.0.0.1"
            if ":" in host:
                host = "[%s]" % host
        return "http://%s:%d" % (host, self.server.server_address[1])

    def note_dropped_body(self):
        sys.stderr.write("%s %s: request body broke off; nothing stored\n"
                         % (log_safe(self.command), log_safe(self.path)))
        sys.stderr.flush()

    def read_chunked_body(self, limit):
        """A chunked request body (RFC 9112 section 7.1), or None when it
        breaks off, is malformed or grows beyond limit."""
        parts, size = [], 0
        while True:
            line = self.rfile.readline(1024)
            if not line.endswith(b"\r\n"):
                return None
            try:
                length = int(line.split(b";", 1)[0].strip(), 16)
            except ValueError:
                return None
            if length == 0:
                break
            size += length
            if length < 0 or size > limit:
                return None
            data = self.rfile.read(length)
            if len(data) != length or self.rfile.read(2) != b"\r\n":
                return None
            parts.append(data)
        # Trailer fields up to the empty line.
        while True:
            line = self.rfile.readline(1024)
            if line == b"\r\n":
                return b"".join(parts)
            if not line.endswith(b"\r\n"):
                return None

    def read_body(self, limit=MAX_REQUEST_BODY):
        """The request body, or None after an error answer was sent."""
        coding = (self.headers.get("Transfer-Encoding") or "").strip().lower()
        if coding:
            if (coding != "chunked" or self.server.config.length_required
                    or self.request_version != "HTTP/1.1"):
                self.answer(411, page("Length Required"), close=True)
                return None
            try:
                body = self.read_chunked_body(limit)
            except OSError:
                body = None
            if body is None:
                # Nothing of an unfinished body is taken.
                self.close_connection = True
                self.note_dropped_body()
            return body
        try:
            length = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            length = -1
        if length < 0 or length > limit:
            self.answer(413 if length > 0 else 400,
                        page("Bad request body"), close=True)
            return None
        try:
            body = self.rfile.read(length) if length else b""
        except OSError:
            body = b""
        if len(body) != length:
            self.close_connection = True
            self.note_dropped_body()
            return None
        return body

    def answer(self, status, body, content_type="text/html", headers=(),
               close=False):
        """A whole answer with a Content-Length. An empty body is followed
        by a close, as a client may only see its end that way."""
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.connection_header(close or not body)
        self.end_headers()
        self.wfile.write(body)

    def connection_header(self, close):
        if close or not self.server.config.keep_alive:
            self.send_header("Connection", "close")  # sets close_connection
        elif self.request_version == "HTTP/1.0" and not self.close_connection:
            self.send_header("Connection", "keep-alive")

    def challenge(self, outcome):
        headers = [("WWW-Authenticate",
                    self.server.config.auth.challenge(stale=outcome.stale))]
        if outcome.status == 400:
            self.answer(400, page("Bad Request"))
        else:
            self.answer(401, page("Unauthorized"), headers=headers)

    def target(self):
        """The request target in origin form (an absolute-form target, as
        sent through a proxy, loses its scheme and authority)."""
        path = self.path
        if not path.startswith("/"):
            parts = urllib.parse.urlsplit(path)
            path = parts.path or "/"
            if parts.query:
                path += "?" + parts.query
        return path

    # ---- dispatch -------------------------------------------------------

    def do_PROPFIND(self):
        self.dispatch()

    def do_GET(self):
        self.dispatch()

    def do_MOVE(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def dispatch(self):
        self.auth_user = None
        self.moved_to = None
        target = self.target()
        path = target.split("?", 1)[0]
        body = self.read_body(MAX_SEND_BODY if path == SENDMSG else
                              MAX_REQUEST_BODY)
        if body is None:
            return
        config = self.server.config
        if path == GATEWAY and config.redirect:
            self.answer(302, page("Object moved"),
                        headers=[("Location",
                                  self.base_url() + GATEWAY2_TARGET)])
            return
        outcome = config.auth.check(self.headers.get("Authorization"),
                                    self.command, target)
        if not outcome.ok:
            self.challenge(outcome)
            return
        self.auth_user = outcome.user
        account = config.accounts[outcome.user]
        try:
            if path in (GATEWAY, GATEWAY2):
                self.on_gateway(account, body)
            elif path == SENDMSG and self.server.config.sendmsg:
                self.on_sendmsg(account, body)
            elif path.startswith(FOLDERS_PREFIX):
                self.on_folders(account, path, body)
            else:
                self.answer(404, page("Not Found"))
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def link_base(self, kind):
        """base_url(), or the --plain-url for the --plain-links kinds."""
        config = self.server.config
        if kind in config.plain_links and config.plain_url:
            return config.plain_url
        return self.base_url()

    def user_url(self, user, *parts, kind=None):
        quoted = [urllib.parse.quote(user, safe="")]
        quoted += [urllib.parse.quote(p, safe="") for p in parts]
        return self.link_base(kind) + FOLDERS_PREFIX + "/".join(quoted)

    def folder_url(self, user, folder):
        return self.user_url(user, folder, kind=folder) + "/"

    def message_url(self, user, folder, name):
        return self.user_url(user, folder, name, kind="messages")

    def on_gateway(self, account, body):
        if self.command == "GET":
            self.answer(200, page("Sample HTTPMail gateway"))
            return
        if self.command != "PROPFIND":
            self.answer(405, page("Method Not Allowed"),
                        headers=[("Allow", "GET, PROPFIND")])
            return
        if not davxml.is_propfind(body):
            self.answer(400, page("Bad Request"))
            return
        user = account.user
        xml = davxml.gateway(
            self.base_url() + self.target(),
            self.user_url(user, kind="folderroot") + "/",
            {f: self.folder_url(user, f) for f in store.FOLDER_NAMES},
            self.base_url() + SENDMSG if self.server.config.sendmsg else None)
        self.answer(207, xml, 'text/xml; charset="utf-8"')

    def on_sendmsg(self, account, body):
        if self.command != "POST":
            self.answer(405, page("Method Not Allowed"),
                        headers=[("Allow", "POST")])
            return
        content_type = (self.headers.get("Content-Type") or "").split(";")[0]
        if content_type.strip().lower() != "message/rfc821":
            self.answer(415, page("Unsupported Media Type"))
            return
        if self.server.config.refuse_send:
            self.answer(403, page("Forbidden"))
            return
        # The envelope: MAIL FROM, at least one RCPT TO, then an empty line.
        head, sep, message = body.partition(b"\r\n\r\n")
        lines = head.split(b"\r\n") if sep else []
        parsed = [ENVELOPE_LINE_RE.match(line) for line in lines]
        if (len(parsed) < 2 or not all(parsed)
                or parsed[0].group(1) != b"MAIL FROM"
                or any(m.group(1) != b"RCPT TO" for m in parsed[1:])):
            self.answer(400, page("Bad envelope"))
            return
        save = (self.headers.get("SAVEINSENT") or "").strip().lower() == "t"
        with self.server.config.send_lock:
            outgoing = os.path.join(account.mailbox.root, "outgoing")
            os.makedirs(outgoing, exist_ok=True)
            name = "%04d-sent.eml" % (len(os.listdir(outgoing)) + 1)
            with open(os.path.join(outgoing, name), "wb") as f:
                f.write(body)
            if save:
                sent = account.mailbox.folder_path("sentitems")
                os.makedirs(sent, exist_ok=True)
                with open(os.path.join(sent, name), "wb") as f:
                    f.write(message)
        self.answer(200, page("Message sent"))

    def split_folder_path(self, path):
        """/folders/USER[/FOLDER[/NAME]] -> (user, folder, name) unquoted;
        None when the path has more parts."""
        rest = path[len(FOLDERS_PREFIX):]
        parts = rest.split("/")
        if parts and parts[-1] == "" and len(parts) > 1:
            parts.pop()  # trailing slash of a folder
        if not parts or len(parts) > 3:
            return None
        parts = [urllib.parse.unquote(p) for p in parts]
        while len(parts) < 3:
            parts.append(None)
        return tuple(parts)

    def on_folders(self, account, path, body):
        split = self.split_folder_path(path)
        if split is None:
            self.answer(404, page("Not Found"))
            return
        user, folder, name = split
        if user != account.user:
            self.answer(403, page("Forbidden"))
            return
        if folder is not None and folder not in store.FOLDER_NAMES:
            self.answer(404, page("Not Found"))
            return
        handler = {
            "PROPFIND": self.on_propfind,
            "GET": self.on_get,
            "MOVE": self.on_move,
        }[self.command]
        handler(account, folder, name, body)

    def on_propfind(self, account, folder, name, body):
        if not davxml.is_propfind(body):
            self.answer(400, page("Bad Request"))
            return
        mailbox, user = account.mailbox, account.user
        if folder is None:
            rows = []
            for f, special, display in store.FOLDERS:
                msgs = mailbox.messages(f)
                rows.append((self.folder_url(user, f), special, display,
                             sum(1 for m in msgs if not m.read), len(msgs)))
            xml = davxml.folder_list(rows)
        elif name is None:
            own = sub = None
            if self.server.config.list_folders:
                own = (self.folder_url(user, folder), folder)
                sub = (self.folder_url(user, folder) + "archive/", "archive")
            xml = davxml.message_list(
                [(self.message_url(user, folder, m.name), m)
                 for m in mailbox.messages(folder)], own, sub)
        else:
            message = mailbox.message(folder, name)
            if message is None:
                self.answer(404, page("Not Found"))
                return
            xml = davxml.message_list(
                [(self.message_url(user, folder, message.name), message)])
        self.answer(207, xml, 'text/xml; charset="utf-8"')

    def on_get(self, account, folder, name, body):
        message = None if name is None else account.mailbox.message(folder,
                                                                     name)
        if message is None:
            self.answer(404, page("Not Found"))
            return
        try:
            f = open(message.path, "rb")
        except OSError:
            self.answer(404, page("Not Found"))
            return
        with f:
            size = os.fstat(f.fileno()).st_size
            config = self.server.config
            chunked = config.chunked and self.request_version == "HTTP/1.1"
            limit = size // 2 if config.break_body else size
            self.send_response(200)
            self.send_header("Content-Type", "message/rfc822")
            if chunked:
                self.send_header("Transfer-Encoding", "chunked")
                self.connection_header(config.break_body)
            else:
                self.send_header("Content-Length", str(size))
                self.connection_header(config.break_body or size == 0)
            self.end_headers()
            self.send_file(f, limit, chunked)
            if config.break_body:
                self.wfile.flush()
                self.close_connection = True
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            elif chunked:
                self.wfile.write(b"0\r\n\r\n")

    def send_file(self, f, limit, chunked):
        sent, turn = 0, 0
        while sent < limit:
            want = CHUNK_PATTERN[turn % len(CHUNK_PATTERN)] if chunked \
                else 65536
            data = f.read(min(want, limit - sent))
            if not data:
                break
            if chunked:
                self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n")
            else:
                self.wfile.write(data)
            sent += len(data)
            turn += 1

    def on_move(self, account, folder, name, body):
        if name is None:
            self.answer(403, page("Forbidden: only messages can be moved"))
            return
        if self.server.config.refuse_move:
            self.answer(403, page("Forbidden"))
            return
        dest = self.headers.get("Destination")
        if not dest:
            self.answer(400, page("Bad Request: no Destination"))
            return
        dest_path = urllib.parse.urlsplit(dest.strip()).path
        split = self.split_folder_path(dest_path) \
            if dest_path.startswith(FOLDERS_PREFIX) else None
        if split is None or split[1] is None:
            self.answer(400, page("Bad Request: bad Destination"))
            return
        dest_user, dest_folder, dest_name = split
        if dest_user != account.user:
            self.answer(403, page("Forbidden"))
            return
        if dest_folder not in store.FOLDER_NAMES:
            self.answer(409, page("Conflict: no such folder"))
            return
        allow_rename = (self.headers.get("Allow-Rename") or "").strip() \
            .lower() == "t"
        status, final = account.mailbox.move(folder, name, dest_folder,
                                             dest_name or name, allow_rename)
        if status == "moved":
            self.moved_to = self.folder_url(account.user, dest_folder) \
                + urllib.parse.quote(final, safe="")
            # No Location header: a client may take it for a redirect.
            self.answer(201, page("Created"))
        elif status == "exists":
            self.answer(412, page("Precondition Failed"))
        else:
            self.answer(404, page("Not Found"))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, config):
        family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        self.address_family = family
        self.config = config
        super().__init__(address, Handler)

    def handle_error(self, request, client_address):
        exc = sys.exc_info()[1]
        if isinstance(exc, (ConnectionError, TimeoutError)):
            return
        super().handle_error(request, client_address)


def parse_args(argv):
    parser = argparse.ArgumentParser(
        description="Sample HTTPMail service over a folder of messages.")
    parser.add_argument("--mailbox")
    parser.add_argument("--demo", action="store_true")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--accounts")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--auth", choices=("digest", "basic", "front"),
                        default="digest")
    parser.add_argument("--no-qop", action="store_true")
    parser.add_argument("--redirect", action="store_true")
    parser.add_argument("--refuse-move", action="store_true")
    parser.add_argument("--refuse-send", action="store_true")
    parser.add_argument("--no-sendmsg", action="store_true")
    parser.add_argument("--length-required", action="store_true")
    parser.add_argument("--break-body", action="store_true")
    parser.add_argument("--chunked", action="store_true")
    parser.add_argument("--no-keep-alive", action="store_true")
    parser.add_argument("--public-url")
    parser.add_argument("--list-folders", action="store_true")
    parser.add_argument("--plain-url")
    parser.add_argument("--plain-links")
    parser.add_argument("--port-file")
    parser.add_argument("--log")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args(argv)
    if args.demo and args.mailbox:
        parser.error("--demo and --mailbox exclude each other")
    if not args.accounts and (args.user is None or args.password is None):
        parser.error("--user and --password are required without --accounts")
    if args.auth == "front" and (args.accounts or args.user is None):
        parser.error("--auth front takes the one --user, without --accounts")
    if (args.user is None) != (args.password is None):
        parser.error("--user and --password go together")
    if not (args.demo or args.mailbox or args.accounts):
        parser.error("one of --mailbox, --demo or --accounts is required")
    kinds = set(filter(None, (args.plain_links or "").split(",")))
    if kinds - PLAIN_LINK_KINDS:
        parser.error("--plain-links takes %s"
                     % ", ".join(sorted(PLAIN_LINK_KINDS)))
    if bool(kinds) != bool(args.plain_url):
        parser.error("--plain-url and --plain-links go together")
    return args


def write_port_file(path, port):
    tmp = "%s.tmp%d" % (path, os.getpid())
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.replace(tmp, path)


def main(argv=None):
    args = parse_args(argv)
    temp_dir = None
    try:
        mailbox = args.mailbox
        if args.demo:
            temp_dir = tempfile.mkdtemp(prefix="sample-mailbox-")
            mailbox = make_demo.build_demo(os.path.join(temp_dir, "mailbox"))
            print("demo mailbox: %s" % mailbox, file=sys.stderr)
        accounts = {}
        if args.accounts:
            accounts = store.load_accounts(args.accounts, mailbox)
        if args.user is not None:
            if not mailbox:
                raise ValueError("--user needs --mailbox or --demo")
            accounts[args.user] = store.Account(args.user, args.password,
                                                store.Mailbox(mailbox))
        for account in accounts.values():
            for folder in store.FOLDER_NAMES:
                os.makedirs(account.mailbox.folder_path(folder),
                            exist_ok=True)
        server = Server((args.host, args.port), Config(args, accounts))
    except (OSError, ValueError) as e:
        print("server: %s" % e, file=sys.stderr)
        if temp_dir:
            shutil.rmtree(temp_dir, ignore_errors=True)
        return 1

    def stop(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, stop)
    port = server.server_address[1]
    if args.port_file:
        write_port_file(args.port_file, port)
    print(port, flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
        if temp_dir:
            shutil.rmtree(temp_dir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
