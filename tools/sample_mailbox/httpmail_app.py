#!/usr/bin/env python3
"""The sample mailbox as a web application behind a real web server.

The same folders and the same answers as server.py (PROPFIND, GET and
MOVE of HTTPMail), as a WSGI application (PEP 3333) for a web server that
does the HTTP side itself: connections, keep-alive and authentication.
The server authenticates the user (REMOTE_USER); the application serves
that user's mailbox. Run as a program, it answers one request as a CGI
program. Python 3 standard library only.

Environment (the standard server variables, and one of its own, which a
server sets with SetEnv):

  HTTPMAIL_MAILBOX  the mailbox folder (inbox/, deleteditems/, sentitems/)
  REQUEST_METHOD, PATH_INFO, CONTENT_LENGTH, REMOTE_USER, HTTP_HOST,
  HTTP_DESTINATION, HTTP_ALLOW_RENAME, SCRIPT_NAME, SERVER_NAME, SERVER_PORT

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
  folders   SCRIPT_NAME/folders/USER/inbox/ (deleteditems/, sentitems/)
  messages  SCRIPT_NAME/folders/USER/inbox/FILE.eml
"""

import os
import sys
import urllib.parse
import wsgiref.util

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import davxml  # noqa: E402
import store  # noqa: E402

GATEWAY = "/svcs/hotmail/httpmail.asp"
FOLDERS_PREFIX = "/folders/"
MAX_REQUEST_BODY = 1 << 20
REASONS = {200: "OK", 201: "Created", 207: "Multi-Status",
           400: "Bad Request", 403: "Forbidden", 404: "Not Found",
           405: "Method Not Allowed", 409: "Conflict",
           412: "Precondition Failed", 500: "Internal Server Error"}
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
        xml = davxml.gateway(
            self.base + GATEWAY, self.user_url() + "/",
            {f: self.folder_url(f) for f in store.FOLDER_NAMES})
        raise Answer(207, xml, XML)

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


def respond(environ):
    try:
        length = int(environ.get("CONTENT_LENGTH") or 0)
    except ValueError:
        length = -1
    if length < 0 or length > MAX_REQUEST_BODY:
        return Answer(400, page("Bad request body"))
    if "HTTPMAIL_MAILBOX" not in environ:
        return Answer(500, page("HTTPMAIL_MAILBOX is not set"))
    body = environ["wsgi.input"].read(length) if length else b""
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
