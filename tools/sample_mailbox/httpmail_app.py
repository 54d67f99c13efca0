#!/usr/bin/env python3
"""The sample mailbox as a web application behind a real web server.

The same folders and the same answers as server.py (PROPFIND, GET and
MOVE of HTTPMail), as a WSGI application (PEP 3333) for a web server that
does the HTTP side itself: connections, keep-alive and authentication.
The server authenticates the user (REMOTE_USER); the application serves
that user's mailbox. Run as a program, it answers one request as a CGI
program. Python 3 standard library only.

Environment (the standard server variables, and some of its own, which a
server sets with SetEnv):

  HTTPMAIL_MAILBOX      the mailbox folder (inbox/, deleteditems/, sentitems/)
  HTTPMAIL_REFUSE_SEND  "1": every post to the send gateway is answered 403
                        and stores nothing
  HTTPMAIL_NO_SENDMSG   "1": the log-in answer names no send gateway
  REQUEST_METHOD, PATH_INFO, CONTENT_LENGTH, CONTENT_TYPE, REMOTE_USER,
  HTTP_HOST, HTTP_DESTINATION, HTTP_ALLOW_RENAME, HTTP_SAVEINSENT,
  HTTP_TRANSFER_ENCODING, SCRIPT_NAME, SERVER_NAME, SERVER_PORT

The send gateway (hm:sendmsg) takes a POST as server.py's does: Content-Type
message/rfc821, "MAIL FROM:<a>" CR LF, "RCPT TO:<b>" CR LF per recipient,
an empty line, the message. The whole body goes to MAILBOX/outgoing, and
with "SAVEINSENT: t" the message alone to MAILBOX/sentitems; the answer is
200. A body in chunks (no CONTENT_LENGTH; the server passes it on decoded,
with mod_wsgi under WSGIChunkedRequest On) is read to its end; one that
breaks off (the input raises) stores nothing.

Links in the answers are built as web frameworks build them, with PEP
3333's URL reconstruction (wsgiref.util.application_uri): from the Host
line the client sent, else from SERVER_NAME and SERVER_PORT. A client that
leaves the port out of its Host line is therefore sent to port 80.

A folder's listing holds, as WebDAV servers answer, the folder's own entry
first and a sub-folder entry FOLDER/archive/ after the first message, both
with D:isfolder 1 (server.py does so with --list-folders); a MOVE of a
folder is refused with 403.

URLs, below SCRIPT_NAME (for example /mail):
  gateway   SCRIPT_NAME/svcs/hotmail/httpmail.asp
  sending   SCRIPT_NAME/svcs/hotmail/sendmsg.asp
  folders   SCRIPT_NAME/folders/USER/inbox/ (deleteditems/, sentitems/)
  messages  SCRIPT_NAME/folders/USER/inbox/FILE.eml
"""

import os
import re
import sys
import threading
import urllib.parse
import wsgiref.util

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import davxml  # noqa: E402
import store  # noqa: E402

GATEWAY = "/svcs/hotmail/httpmail.asp"
SENDMSG = "/svcs/hotmail/sendmsg.asp"
FOLDERS_PREFIX = "/folders/"
MAX_REQUEST_BODY = 1 << 20
MAX_SEND_BODY = 64 << 20
READ_PIECE = 1 << 16
ENVELOPE_LINE_RE = re.compile(rb"^(MAIL FROM|RCPT TO):<([^<>\r\n]*)>$")
REASONS = {200: "OK", 201: "Created", 207: "Multi-Status",
           400: "Bad Request", 403: "Forbidden", 404: "Not Found",
           405: "Method Not Allowed", 409: "Conflict",
           412: "Precondition Failed", 413: "Payload Too Large",
           415: "Unsupported Media Type", 500: "Internal Server Error"}
# Posts of one process are numbered and written one at a time.
SEND_LOCK = threading.Lock()
XML = 'text/xml; charset="utf-8"'


def page(title):
    return ("<html><head><title>%s</title></head><body><h1>%s</h1>"
            "</body></html>\n" % (title, title)).encode("ascii")


class Answer(Exception):
    """The answer to the request: status, body, content type, headers."""

    def __init__(self, status, body, content_type="text/html", headers=()):
        super().__init__(status)
        self.status = status
        self.body = body
        self.content_type = content_type
        self.headers = list(headers)


def split_folder_path(path):
    """/folders/USER[/FOLDER[/NAME]] -> (user, folder, name) unquoted;
    None when the path has more parts."""
    parts = path[len(FOLDERS_PREFIX):].split("/")
    if parts and parts[-1] == "" and len(parts) > 1:
        parts.pop()
    if not parts or len(parts) > 3:
        return None
    parts = [urllib.parse.unquote(p) for p in parts]
    while len(parts) < 3:
        parts.append(None)
    return tuple(parts)


class Request:
    def __init__(self, environ, body):
        self.environ = environ
        self.body = body
        self.method = environ.get("REQUEST_METHOD", "GET")
        self.path = environ.get("PATH_INFO", "") or "/"
        self.user = environ.get("REMOTE_USER", "")
        self.mailbox = store.Mailbox(environ["HTTPMAIL_MAILBOX"])
        self.base = wsgiref.util.application_uri(environ).rstrip("/")

    def user_url(self, *parts):
        quoted = [urllib.parse.quote(self.user, safe="")]
        quoted += [urllib.parse.quote(p, safe="") for p in parts]
        return self.base + FOLDERS_PREFIX + "/".join(quoted)

    def folder_url(self, folder):
        return self.user_url(folder) + "/"

    def serve(self):
        if not self.user:
            raise Answer(403, page("Forbidden: no authenticated user"))
        if self.path == SENDMSG and not switched_on(self.environ,
                                                    "HTTPMAIL_NO_SENDMSG"):
            self.on_sendmsg()
        if self.method not in ("PROPFIND", "GET", "MOVE"):
            raise Answer(405, page("Method Not Allowed"),
                         headers=[("Allow", "GET, PROPFIND, MOVE")])
        if self.path == GATEWAY:
            self.on_gateway()
        if self.path.startswith(FOLDERS_PREFIX):
            self.on_folders()
        raise Answer(404, page("Not Found"))

    def on_gateway(self):
        if self.method == "GET":
            raise Answer(200, page("Sample HTTPMail gateway"))
        if self.method != "PROPFIND" or not davxml.is_propfind(self.body):
            raise Answer(400, page("Bad Request"))
        sendmsg = None if switched_on(self.environ, "HTTPMAIL_NO_SENDMSG") \
            else self.base + SENDMSG
        xml = davxml.gateway(
            self.base + GATEWAY, self.user_url() + "/",
            {f: self.folder_url(f) for f in store.FOLDER_NAMES}, sendmsg)
        raise Answer(207, xml, XML)

    def on_sendmsg(self):
        if self.method != "POST":
            raise Answer(405, page("Method Not Allowed"),
                         headers=[("Allow", "POST")])
        content_type = self.environ.get("CONTENT_TYPE", "").split(";")[0]
        if content_type.strip().lower() != "message/rfc821":
            raise Answer(415, page("Unsupported Media Type"))
        if switched_on(self.environ, "HTTPMAIL_REFUSE_SEND"):
            raise Answer(403, page("Forbidden"))
        # The envelope: MAIL FROM, at least one RCPT TO, then an empty line.
        head, sep, message = self.body.partition(b"\r\n\r\n")
        lines = head.split(b"\r\n") if sep else []
        parsed = [ENVELOPE_LINE_RE.match(line) for line in lines]
        if (len(parsed) < 2 or not all(parsed)
                or parsed[0].group(1) != b"MAIL FROM"
                or any(m.group(1) != b"RCPT TO" for m in parsed[1:])):
            raise Answer(400, page("Bad envelope"))
        save = self.environ.get("HTTP_SAVEINSENT", "").strip().lower() == "t"
        root = self.mailbox.root
        with SEND_LOCK:
            outgoing = os.path.join(root, "outgoing")
            os.makedirs(outgoing, exist_ok=True)
            name = store_new(outgoing, "sent.eml", self.body)
            if save:
                sent = self.mailbox.folder_path("sentitems")
                os.makedirs(sent, exist_ok=True)
                with open(os.path.join(sent, name), "wb") as f:
                    f.write(message)
        raise Answer(200, page("Message sent"))

    def on_folders(self):
        split = split_folder_path(self.path)
        if split is None:
            raise Answer(404, page("Not Found"))
        user, folder, name = split
        if user != self.user:
            raise Answer(403, page("Forbidden"))
        if folder is not None and folder not in store.FOLDER_NAMES:
            raise Answer(404, page("Not Found"))
        {"PROPFIND": self.on_propfind, "GET": self.on_get,
         "MOVE": self.on_move}[self.method](folder, name)

    def on_propfind(self, folder, name):
        if not davxml.is_propfind(self.body):
            raise Answer(400, page("Bad Request"))
        if folder is None:
            rows = []
            for f, special, display in store.FOLDERS:
                msgs = self.mailbox.messages(f)
                rows.append((self.folder_url(f), special, display,
                             sum(1 for m in msgs if not m.read), len(msgs)))
            raise Answer(207, davxml.folder_list(rows), XML)
        if name is None:
            # As WebDAV servers answer: the folder's own entry first, and a
            # sub-folder (not served) after the first message.
            own = (self.folder_url(folder), folder)
            sub = (self.folder_url(folder) + "archive/", "archive")
            raise Answer(207, davxml.message_list(
                [(self.user_url(folder, m.name), m)
                 for m in self.mailbox.messages(folder)], own, sub), XML)
        message = self.mailbox.message(folder, name)
        if message is None:
            raise Answer(404, page("Not Found"))
        raise Answer(207, davxml.message_list(
            [(self.user_url(folder, message.name), message)]), XML)

    def on_get(self, folder, name):
        message = None if name is None else self.mailbox.message(folder, name)
        if message is None:
            raise Answer(404, page("Not Found"))
        try:
            with open(message.path, "rb") as f:
                data = f.read()
        except OSError:
            raise Answer(404, page("Not Found"))
        raise Answer(200, data, "message/rfc822")

    def on_move(self, folder, name):
        if name is None:
            raise Answer(403, page("Forbidden: only messages can be moved"))
        dest = self.environ.get("HTTP_DESTINATION", "").strip()
        if not dest:
            raise Answer(400, page("Bad Request: no Destination"))
        dest_path = urllib.parse.urlsplit(dest).path
        script = self.environ.get("SCRIPT_NAME", "")
        if script and dest_path.startswith(script + "/"):
            dest_path = dest_path[len(script):]
        split = split_folder_path(dest_path) \
            if dest_path.startswith(FOLDERS_PREFIX) else None
        if split is None or split[1] is None:
            raise Answer(400, page("Bad Request: bad Destination"))
        dest_user, dest_folder, dest_name = split
        if dest_user != self.user:
            raise Answer(403, page("Forbidden"))
        if dest_folder not in store.FOLDER_NAMES:
            raise Answer(409, page("Conflict: no such folder"))
        allow_rename = self.environ.get("HTTP_ALLOW_RENAME", "").strip() \
            .lower() == "t"
        status, _ = self.mailbox.move(folder, name, dest_folder,
                                      dest_name or name, allow_rename)
        if status == "moved":
            raise Answer(201, page("Created"))
        if status == "exists":
            raise Answer(412, page("Precondition Failed"))
        raise Answer(404, page("Not Found"))


def switched_on(environ, name):
    return environ.get(name, "").strip() == "1"


def store_new(folder, suffix, data):
    """data as the next NNNN-suffix file of folder (several processes may
    serve the site: the name is taken with O_EXCL); its name."""
    number = len(os.listdir(folder)) + 1
    while True:
        name = "%04d-%s" % (number, suffix)
        try:
            fd = os.open(os.path.join(folder, name),
                         os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        except FileExistsError:
            number += 1
            continue
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        return name


def read_body(environ, limit):
    """The request body, or an Answer. A body without CONTENT_LENGTH came in
    chunks, which the server has decoded: read to its end. A body that ends
    short or whose input raises broke off: nothing of it is kept."""
    stream = environ["wsgi.input"]
    text = environ.get("CONTENT_LENGTH") or ""
    chunked = "chunked" in environ.get("HTTP_TRANSFER_ENCODING", "").lower()
    try:
        length = int(text) if text else (-1 if chunked else 0)
    except ValueError:
        return Answer(400, page("Bad request body"))
    if length > limit or length < -1:
        return Answer(400, page("Bad request body"))
    parts, size = [], 0
    try:
        while length < 0 or size < length:
            want = READ_PIECE if length < 0 else min(READ_PIECE, length - size)
            piece = stream.read(want)
            if not piece:
                break
            size += len(piece)
            if size > limit:
                return Answer(400, page("Bad request body"))
            parts.append(piece)
    except (OSError, ValueError):
        length = size + 1  # broke off
    if length >= 0 and size != length:
        environ["wsgi.errors"].write("%s %s: request body broke off; nothing "
                                     "stored\n" % (environ.get("REQUEST_METHOD"),
                                                     environ.get("PATH_INFO")))
        return Answer(400, page("Request body broke off"))
    return b"".join(parts)


def respond(environ):
    if "HTTPMAIL_MAILBOX" not in environ:
        return Answer(500, page("HTTPMAIL_MAILBOX is not set"))
    limit = MAX_SEND_BODY if environ.get("PATH_INFO") == SENDMSG \
        else MAX_REQUEST_BODY
    body = read_body(environ, limit)
    if isinstance(body, Answer):
        return body
    try:
        Request(environ, body).serve()
    except Answer as done:
        return done
    return Answer(500, page("No answer"))


def application(environ, start_response):
    done = respond(environ)
    headers = done.headers + [("Content-Type", done.content_type),
                              ("Content-Length", str(len(done.body)))]
    start_response("%d %s" % (done.status,
                              REASONS.get(done.status, "Unknown")), headers)
    return [done.body]


if __name__ == "__main__":
    import wsgiref.handlers
    wsgiref.handlers.CGIHandler().run(application)
