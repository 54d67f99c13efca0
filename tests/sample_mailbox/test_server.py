#!/usr/bin/env python3
"""Tests of the sample HTTPMail service (tools/sample_mailbox/server.py).

Each test group starts the service as a child process on a free loopback
port and talks to it with http.client, raw sockets and urllib's Digest
handler. The log-in test reads the answers the way the bridge does: plain
text search for '<tag>' ... '</tag>', elements consumed in order.
"""

import base64
import email.header
import hashlib
import http.client
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

for _name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
              "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"):
    os.environ.pop(_name, None)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
SERVER = os.path.join(ROOT, "tools", "sample_mailbox", "server.py")
MAKE_DEMO = os.path.join(ROOT, "tools", "sample_mailbox", "make_demo.py")
TIMEOUT = 10
USER, PASSWORD = "bob@sample.invalid", "s3cret-pw"
SMALL_LARGE = 300000  # size of the generated large message in most tests

BODY1 = "\r\n".join([
    '<?xml version="1.0"?>',
    '<D:propfind xmlns:D="DAV:" xmlns:h="http://schemas.sample.invalid/hm/"',
    'xmlns:hm="urn:schemas:httpmail:">', "  <D:prop>", "    <h:adbar/>",
    "    <hm:contacts/>", "    <hm:inbox/>", "    <hm:outbox/>",
    "    <hm:sendmsg/>", "    <hm:sentitems/>", "    <hm:deleteditems/>",
    "    <hm:drafts/>", "    <hm:msgfolderroot/>", "    <h:sig/>",
    "  </D:prop>", "</D:propfind>"]).encode()
BODY2 = "\r\n".join([
    '<?xml version="1.0"?>',
    '<D:propfind xmlns:D="DAV:" xmlns:hm="urn:schemas:httpmail:">',
    "  <D:prop>", "    <D:isfolder/>", "    <D:displayname/>",
    "    <hm:special/>", "    <D:hassubs/>", "    <D:nosubs/>",
    "    <hm:unreadcount/>", "    <D:visiblecount/>", "    <hm:special/>",
    "  </D:prop>", "</D:propfind>"]).encode()
BODY3 = "\r\n".join([
    '<?xml version="1.0"?>',
    '<D:propfind xmlns:D="DAV:" xmlns:hm="urn:schemas:httpmail:"',
    'xmlns:m="urn:schemas:mailheader:">', "  <D:prop>", "    <D:isfolder/>",
    "    <hm:read/>", "    <m:hasattachment/>", "    <m:to/>",
    "    <m:from/>", "    <m:subject/>", "    <m:date/>",
    "    <D:getcontentlength/>", "  </D:prop>", "</D:propfind>"]).encode()


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def extract_tag(text, tag, remove):
    """The bridge's element scanner: (content, text after removal)."""
    p1 = text.find("<" + tag + ">")
    if p1 < 0:
        return "", text
    p2 = text.find("</" + tag + ">")
    if p2 < 0:
        return "", text
    n = p2 - p1 - len(tag) - 2
    if n <= 0:
        return "", text
    content = text[p1 + len(tag) + 2:p1 + len(tag) + 2 + n]
    if remove:
        text = text[:p1] + text[p1 + n + 2 * len(tag) + 5:]
    return content, text


def challenge_param(challenge, name):
    """A quoted parameter of a challenge, found by plain text search as the
    bridge does (the first 'name=' anywhere)."""
    low = challenge.lower()
    at = low.find(name + "=")
    if at < 0:
        return ""
    rest = challenge[at + len(name) + 1:].strip()
    if rest.startswith('"'):
        return rest[1:].split('"', 1)[0]
    return rest.split(" ", 1)[0]


class BridgeDigest:
    """Digest answers in the bridge's own format, nonce count growing."""

    def __init__(self, user=USER, password=PASSWORD):
        self.user, self.password = user, password
        self.count = 0
        self.challenge = None

    def answer(self, method, uri, challenge=None, nc=None):
        challenge = challenge or self.challenge
        self.challenge = challenge
        realm = challenge_param(challenge, "realm")
        nonce = challenge_param(challenge, "nonce")
        qop = challenge_param(challenge, "qop")
        self.count += 1
        nc = nc or "%08d" % self.count
        cnonce = md5(time.strftime("%d/%m/%Y %H:%M:%S") + str(self.count))
        ha1 = md5("%s:%s:%s" % (self.user, realm, self.password))
        ha2 = md5("%s:%s" % (method, uri))
        middle = "%s:%s:%s:" % (nc, cnonce, qop) if qop else ""
        response = md5("%s:%s:%s%s" % (ha1, nonce, middle, ha2))
        return ('Digest username="%s", realm="%s", qop="%s", algorithm="MD5",'
                ' uri="%s", nonce="%s", nc=%s, cnonce="%s", response="%s"'
                % (self.user, realm, qop, uri, nonce, nc, cnonce, response))


class Service:
    """One running server process."""

    def __init__(self, mailbox, *options, user=USER, password=PASSWORD):
        self.dir = tempfile.mkdtemp(prefix="sample-test-")
        self.port_file = os.path.join(self.dir, "port")
        self.log = os.path.join(self.dir, "requests.log")
        cmd = [sys.executable, SERVER, "--port", "0",
               "--port-file", self.port_file, "--log", self.log]
        if mailbox:
            cmd += ["--mailbox", mailbox]
        if user is not None:
            cmd += ["--user", user, "--password", password]
        cmd += list(options)
        self.conns = []
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(self.port_file):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("server did not start: %s"
                                   % self.proc.stderr.read().decode())
            time.sleep(0.02)
        with open(self.port_file) as f:
            self.port = int(f.read())
        self.base = "http://127.0.0.1:%d" % self.port

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(TIMEOUT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(TIMEOUT)

    def cleanup(self):
        for conn in self.conns:
            conn.close()
        self.stop()
        self.proc.stdout.close()
        self.proc.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def connect(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port,
                                          timeout=TIMEOUT)
        self.conns.append(conn)
        return conn

    def log_lines(self):
        # The log line is written as the answer starts; give it a moment.
        for _ in range(50):
            with open(self.log, encoding="utf-8") as f:
                text = f.read()
            if text.endswith("\n"):
                return text.splitlines()
            time.sleep(0.02)
        return text.splitlines()


def make_mailbox(parent):
    dest = os.path.join(parent, "mailbox")
    subprocess.run([sys.executable, MAKE_DEMO, dest, "--large-size",
                    str(SMALL_LARGE)], check=True, stdout=subprocess.DEVNULL,
                   timeout=60)
    return dest


def request(conn, method, target, body=b"", headers=None):
    """One exchange; returns (response, body bytes)."""
    all_headers = {"Host": "127.0.0.1"}
    if method == "PROPFIND":
        all_headers.update({"Depth": "0", "Content-Type": "text/xml"})
    all_headers.update(headers or {})
    conn.request(method, target, body=body or None, headers=all_headers)
    resp = conn.getresponse()
    return resp, resp.read()


def target_of(url):
    parts = urllib.parse.urlsplit(url)
    return parts.path + ("?" + parts.query if parts.query else "")


class ServiceTest(unittest.TestCase):
    options = ()

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="sample-mb-")
        self.mailbox = make_mailbox(self.tmp)
        self.service = Service(self.mailbox, *self.options)
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.addCleanup(self.service.cleanup)
        self.digest = BridgeDigest()

    def authed(self, conn, method, url, body=b"", headers=None):
        """A request as the bridge makes it: with a remembered challenge it
        answers at once; a 401 is answered once with the new challenge."""
        target = target_of(url)
        extra = dict(headers or {})
        if self.digest.challenge:
            extra["Authorization"] = self.digest.answer(method, target)
        resp, data = request(conn, method, target, body, extra)
        if resp.status == 401:
            extra["Authorization"] = self.digest.answer(
                method, target, resp.getheader("WWW-Authenticate"))
            resp, data = request(conn, method, target, body, extra)
        return resp, data

    def login(self, conn):
        """The three PROPFINDs; returns (root, inbox, deleted, elements)."""
        resp, data = self.authed(conn, "PROPFIND",
                                 self.service.base + "/svcs/hotmail/"
                                 "httpmail.asp", BODY1)
        self.assertEqual(resp.status, 207)
        root, _ = extract_tag(data.decode(), "hm:msgfolderroot", False)
        resp, data = self.authed(conn, "PROPFIND", root, BODY2)
        self.assertEqual(resp.status, 207)
        text, inbox, deleted = data.decode(), "", ""
        for _ in range(100):
            element, text = extract_tag(text, "D:response", True)
            if not element:
                break
            special, _ = extract_tag(element, "hm:special", False)
            href, _ = extract_tag(element, "D:href", False)
            if special == "deleteditems":
                deleted = href
            elif special == "inbox":
                inbox = href
        resp, data = self.authed(conn, "PROPFIND", inbox, BODY3)
        self.assertEqual(resp.status, 207)
        text, elements = data.decode(), []
        for _ in range(1000):
            element, text = extract_tag(text, "D:response", True)
            if not element:
                break
            elements.append({tag: extract_tag(element, tag, False)[0]
                             for tag in ("D:href", "D:getcontentlength",
                                         "hm:read")})
        return root, inbox, deleted, elements

    def inbox_files(self):
        folder = os.path.join(self.mailbox, "inbox")
        return sorted(n for n in os.listdir(folder) if n.endswith(".eml"))


class LoginAndListing(ServiceTest):
    def test_challenge_is_digest_with_qop_auth(self):
        conn = self.service.connect()
        resp, data = request(conn, "PROPFIND", "/svcs/hotmail/httpmail.asp",
                             BODY1)
        self.assertEqual(resp.status, 401)
        challenge = resp.getheader("WWW-Authenticate")
        self.assertTrue(challenge.startswith("Digest "))
        self.assertEqual(challenge_param(challenge, "qop"), "auth")
        self.assertEqual(challenge_param(challenge, "realm"), "Sample Mailbox")
        self.assertRegex(challenge_param(challenge, "nonce"), "^[0-9a-f]{32}$")
        self.assertEqual(int(resp.getheader("Content-Length")), len(data))
        self.assertGreater(len(data), 0)

    def test_login_discovers_folders_and_lists_inbox(self):
        conn = self.service.connect()
        root, inbox, deleted, elements = self.login(conn)
        base = self.service.base
        user = urllib.parse.quote(USER, safe="")
        self.assertEqual(root, "%s/folders/%s/" % (base, user))
        self.assertEqual(inbox, root + "inbox/")
        self.assertEqual(deleted, root + "deleteditems/")
        names = self.inbox_files()
        self.assertEqual([e["D:href"] for e in elements],
                         [inbox + n for n in names])
        for name, element in zip(names, elements):
            size = os.path.getsize(os.path.join(self.mailbox, "inbox", name))
            self.assertEqual(element["D:getcontentlength"], str(size))
            self.assertEqual(element["hm:read"],
                             "1" if name.endswith(".read.eml") else "0")
        # One kept-alive connection carried the whole log-in, and the
        # bridge-style answers were accepted without a second challenge.
        lines = self.service.log_lines()
        self.assertEqual([line.split()[2] for line in lines],
                         ["401", "207", "207", "207"])
        self.assertTrue(all(" conn=1 " in line for line in lines))

    def test_every_request_needs_credentials(self):
        conn = self.service.connect()
        root, inbox, _, elements = self.login(conn)
        for method, url, body in (("PROPFIND", root, BODY2),
                                  ("PROPFIND", inbox, BODY3),
                                  ("GET", elements[0]["D:href"], b"")):
            resp, _ = request(conn, method, target_of(url), body)
            self.assertEqual(resp.status, 401, url)

    def test_replayed_nonce_count_and_wrong_uri(self):
        conn = self.service.connect()
        target = "/svcs/hotmail/httpmail.asp"
        resp, _ = request(conn, "PROPFIND", target, BODY1)
        challenge = resp.getheader("WWW-Authenticate")
        auth = self.digest.answer("PROPFIND", target, challenge)
        resp, _ = request(conn, "PROPFIND", target, BODY1,
                          {"Authorization": auth})
        self.assertEqual(resp.status, 207)
        resp, _ = request(conn, "PROPFIND", target, BODY1,
                          {"Authorization": auth})
        self.assertEqual(resp.status, 401)
        self.assertIn("stale=true", resp.getheader("WWW-Authenticate"))
        auth = self.digest.answer("PROPFIND", "/other", challenge)
        resp, _ = request(conn, "PROPFIND", target, BODY1,
                          {"Authorization": auth})
        self.assertEqual(resp.status, 400)

    def test_wrong_password_and_unknown_user_get_401_every_time(self):
        for digest in (BridgeDigest(USER, "wrong"), BridgeDigest("eve", "x")):
            conn = self.service.connect()
            target = "/svcs/hotmail/httpmail.asp"
            resp, _ = request(conn, "PROPFIND", target, BODY1)
            for _ in range(5):
                self.assertEqual(resp.status, 401)
                auth = digest.answer("PROPFIND", target,
                                     resp.getheader("WWW-Authenticate"))
                resp, _ = request(conn, "PROPFIND", target, BODY1,
                                  {"Authorization": auth})
            self.assertEqual(resp.status, 401)
            conn.close()

    def test_bad_propfind_body_is_refused(self):
        conn = self.service.connect()
        resp, _ = self.authed(conn, "PROPFIND", self.service.base +
                              "/svcs/hotmail/httpmail.asp", b"<D:propfind")
        self.assertEqual(resp.status, 400)

    def test_http10_keep_alive_and_close(self):
        target = "/svcs/hotmail/httpmail.asp"
        for keep in (True, False):
            with socket.create_connection(("127.0.0.1", self.service.port),
                                          timeout=TIMEOUT) as s:
                head = ("PROPFIND %s HTTP/1.0\r\nDepth: 0\r\n"
                        "Content-Type: text/xml\r\nContent-Length: %d\r\n"
                        "%sHost: 127.0.0.1\r\n\r\n"
                        % (target, len(BODY1),
                           "Proxy-Connection: Keep-Alive\r\n"
                           "Connection: Keep-Alive\r\n" if keep else ""))
                s.sendall(head.encode() + BODY1)
                data = b""
                while b"\r\n\r\n" not in data:
                    piece = s.recv(65536)
                    self.assertTrue(piece, "closed before the head")
                    data += piece
                head, _, rest = data.partition(b"\r\n\r\n")
                self.assertTrue(head.startswith(b"HTTP/1.1 401 "))
                length = int(head.lower().split(b"content-length:")[1]
                             .split(b"\r\n")[0])
                while len(rest) < length:
                    piece = s.recv(65536)
                    self.assertTrue(piece)
                    rest += piece
                s.settimeout(1 if keep else TIMEOUT)
                try:
                    after = s.recv(1)
                except socket.timeout:
                    after = None  # still open
                self.assertEqual(after, None if keep else b"")


class NoKeepAlive(ServiceTest):
    options = ("--no-keep-alive",)

    def test_every_answer_closes_its_connection(self):
        conn = self.service.connect()
        _, _, _, elements = self.login(conn)
        resp, data = self.authed(conn, "GET", elements[0]["D:href"])
        self.assertEqual(resp.getheader("Connection"), "close")
        lines = self.service.log_lines()
        conns = [line.split()[3] for line in lines]
        self.assertEqual(len(set(conns)), len(lines))


class ProxyForm(ServiceTest):
    def test_absolute_target_as_sent_through_a_proxy(self):
        # A proxy-style request line names the URL without its port; the
        # answer's URLs still carry this service's port.
        conn = self.service.connect()
        target = "/svcs/hotmail/httpmail.asp"
        url = "http://127.0.0.1" + target
        resp, _ = request(conn, "PROPFIND", url, BODY1)
        self.assertEqual(resp.status, 401)
        auth = self.digest.answer("PROPFIND", target,
                                  resp.getheader("WWW-Authenticate"))
        resp, data = request(conn, "PROPFIND", url, BODY1,
                             {"Authorization": auth})
        self.assertEqual(resp.status, 207)
        root, _ = extract_tag(data.decode(), "hm:msgfolderroot", False)
        self.assertTrue(root.startswith(self.service.base + "/folders/"))


class Retrieval(ServiceTest):
    def test_get_returns_file_bytes_with_length(self):
        conn = self.service.connect()
        _, _, _, elements = self.login(conn)
        for name, element in zip(self.inbox_files(), elements):
            resp, data = self.authed(conn, "GET", element["D:href"])
            self.assertEqual(resp.status, 200)
            self.assertEqual(resp.getheader("Content-Type"), "message/rfc822")
            with open(os.path.join(self.mailbox, "inbox", name), "rb") as f:
                expected = f.read()
            self.assertEqual(resp.getheader("Content-Length"),
                             str(len(expected)))
            self.assertEqual(data, expected, name)

    def test_get_with_urllib_digest_handler(self):
        mgr = urllib.request.HTTPPasswordMgrWithDefaultRealm()
        mgr.add_password(None, self.service.base, USER, PASSWORD)
        opener = urllib.request.build_opener(
            urllib.request.ProxyHandler({}),
            urllib.request.HTTPDigestAuthHandler(mgr))
        name = self.inbox_files()[2]
        url = "%s/folders/%s/inbox/%s" % (
            self.service.base, urllib.parse.quote(USER, safe=""), name)
        with opener.open(url, timeout=TIMEOUT) as resp:
            data = resp.read()
        with open(os.path.join(self.mailbox, "inbox", name), "rb") as f:
            self.assertEqual(data, f.read())
        req = urllib.request.Request(
            self.service.base + "/svcs/hotmail/httpmail.asp", data=BODY1,
            method="PROPFIND", headers={"Content-Type": "text/xml"})
        with opener.open(req, timeout=TIMEOUT) as resp:
            self.assertEqual(resp.status, 207)
            self.assertIn(b"<hm:msgfolderroot>", resp.read())

    def test_missing_and_escaping_paths_are_not_found(self):
        conn = self.service.connect()
        root, inbox, _, _ = self.login(conn)
        secret = os.path.join(self.tmp, "secret.eml")
        with open(secret, "wb") as f:
            f.write(b"not for you")
        for url in (inbox + "nothing.eml", inbox + "..%2F..%2Fsecret.eml",
                    inbox + "%2e%2e", root + "outbox/x.eml",
                    inbox + "a/b/c.eml"):
            resp, data = self.authed(conn, "GET", url)
            self.assertEqual(resp.status, 404, url)
            self.assertNotIn(b"not for you", data)

    def test_empty_message_is_closed_after_the_head(self):
        with open(os.path.join(self.mailbox, "inbox", "0000-empty.eml"),
                  "wb"):
            pass
        conn = self.service.connect()
        _, inbox, _, elements = self.login(conn)
        self.assertEqual(elements[0]["D:getcontentlength"], "0")
        resp, data = self.authed(conn, "GET", inbox + "0000-empty.eml")
        self.assertEqual((resp.status, data), (200, b""))
        self.assertEqual(resp.getheader("Connection"), "close")


class ChunkedRetrieval(ServiceTest):
    options = ("--chunked",)

    def test_get_is_chunked_and_decodes_to_file_bytes(self):
        conn = self.service.connect()
        _, _, _, elements = self.login(conn)
        for name, element in zip(self.inbox_files(), elements):
            resp, data = self.authed(conn, "GET", element["D:href"])
            self.assertEqual(resp.getheader("Transfer-Encoding"), "chunked")
            self.assertIsNone(resp.getheader("Content-Length"))
            with open(os.path.join(self.mailbox, "inbox", name), "rb") as f:
                self.assertEqual(data, f.read(), name)

    def test_chunk_framing_on_the_wire(self):
        conn = self.service.connect()
        _, _, _, elements = self.login(conn)
        href = elements[-1]["D:href"]  # the large message
        auth = self.digest.answer("GET", target_of(href))
        with socket.create_connection(("127.0.0.1", self.service.port),
                                      timeout=TIMEOUT) as s:
            s.sendall(("GET %s HTTP/1.1\r\nAuthorization: %s\r\n"
                       "Host: 127.0.0.1\r\nConnection: close\r\n\r\n"
                       % (target_of(href), auth)).encode())
            raw = b""
            while True:
                piece = s.recv(65536)
                if not piece:
                    break
                raw += piece
        _, _, rest = raw.partition(b"\r\n\r\n")
        body, sizes = b"", []
        while True:
            line, _, rest = rest.partition(b"\r\n")
            size = int(line, 16)  # no extensions
            sizes.append(size)
            if size == 0:
                self.assertEqual(rest, b"\r\n")
                break
            body += rest[:size]
            self.assertEqual(rest[size:size + 2], b"\r\n")
            rest = rest[size + 2:]
        with open(os.path.join(self.mailbox, "inbox", "0006-large.eml"),
                  "rb") as f:
            self.assertEqual(body, f.read())
        self.assertIn(7, sizes)  # small chunks are part of the pattern


class BrokenBody(ServiceTest):
    options = ("--break-body",)

    def test_body_stops_half_way_and_connection_closes(self):
        conn = self.service.connect()
        _, _, _, elements = self.login(conn)
        href = elements[-1]["D:href"]
        target = target_of(href)
        conn.request("GET", target, headers={
            "Host": "127.0.0.1",
            "Authorization": self.digest.answer("GET", target)})
        resp = conn.getresponse()
        size = os.path.getsize(os.path.join(self.mailbox, "inbox",
                                            "0006-large.eml"))
        self.assertEqual(resp.getheader("Content-Length"), str(size))
        with self.assertRaises(http.client.IncompleteRead) as caught:
            resp.read()
        self.assertEqual(len(caught.exception.partial), size // 2)


class Moves(ServiceTest):
    def move(self, conn, href, dest, extra=None):
        headers = {"Destination": dest, "Allow-Rename": "t", "Depth": "0",
                   "Content-Type": "text/xml"}
        headers.update(extra or {})
        return self.authed(conn, "MOVE", href, headers=headers)

    def test_move_into_deleted_items_in_order(self):
        conn = self.service.connect()
        _, inbox, deleted, elements = self.login(conn)
        names = self.inbox_files()
        for name in (names[0], names[2]):
            resp, data = self.move(conn, inbox + name, deleted + name)
            self.assertEqual(resp.status, 201)
            self.assertIsNone(resp.getheader("Location"))
            self.assertGreater(len(data), 0)
        self.assertEqual(sorted(os.listdir(os.path.join(self.mailbox,
                                                        "deleteditems"))),
                         [names[0], names[2]])
        self.assertEqual(self.inbox_files(),
                         [n for n in names if n not in (names[0], names[2])])
        moves = [line.split() for line in self.service.log_lines()
                 if line.startswith("MOVE ") and " 201 " in line]
        self.assertEqual([m[1].rsplit("/", 1)[1] for m in moves],
                         [names[0], names[2]])
        self.assertTrue(all(("dest=" + deleted) in " ".join(m)
                            for m in moves))
        # The moved message is listed in the deleted-items folder now.
        resp, data = self.authed(conn, "PROPFIND", deleted, BODY3)
        self.assertIn(("<D:href>%s%s</D:href>" % (deleted, names[0]))
                      .encode(), data)

    def test_taken_destination_is_renamed_or_refused(self):
        conn = self.service.connect()
        _, inbox, deleted, _ = self.login(conn)
        name = self.inbox_files()[1]
        shutil.copyfile(os.path.join(self.mailbox, "inbox", name),
                        os.path.join(self.mailbox, "deleteditems", name))
        resp, _ = self.move(conn, inbox + name, deleted + name,
                            {"Allow-Rename": "f"})
        self.assertEqual(resp.status, 412)
        self.assertIn(name, self.inbox_files())
        resp, _ = self.move(conn, inbox + name, deleted + name)
        self.assertEqual(resp.status, 201)
        renamed = name[:-len(".eml")] + "-1.eml"
        self.assertTrue(os.path.exists(os.path.join(
            self.mailbox, "deleteditems", renamed)))
        self.assertNotIn(name, self.inbox_files())

    def test_bad_moves(self):
        conn = self.service.connect()
        root, inbox, deleted, _ = self.login(conn)
        name = self.inbox_files()[0]
        for dest, status in ((deleted.replace(urllib.parse.quote(
                USER, safe=""), "alice"), 403),
                (root + "junk/" + name, 409),
                ("http://127.0.0.1/elsewhere/" + name, 400)):
            resp, _ = self.move(conn, inbox + name, dest)
            self.assertEqual(resp.status, status, dest)
        resp, _ = self.authed(conn, "MOVE", inbox + name)
        self.assertEqual(resp.status, 400)  # no Destination at all
        resp, _ = self.move(conn, inbox + "gone.eml", deleted + "gone.eml")
        self.assertEqual(resp.status, 404)
        self.assertIn(name, self.inbox_files())

    def test_log_holds_no_secret(self):
        conn = self.service.connect()
        _, inbox, deleted, _ = self.login(conn)
        name = self.inbox_files()[0]
        self.move(conn, inbox + name, deleted + name)
        with open(self.service.log, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("MOVE ", text)
        for secret in (PASSWORD, "response=", "Digest", "cnonce"):
            self.assertNotIn(secret, text)


class RefusedMoves(Moves):
    options = ("--refuse-move",)

    def test_move_into_deleted_items_in_order(self):
        conn = self.service.connect()
        _, inbox, deleted, _ = self.login(conn)
        names = self.inbox_files()
        resp, data = self.move(conn, inbox + names[0], deleted + names[0])
        self.assertEqual(resp.status, 403)
        self.assertGreater(len(data), 0)
        self.assertEqual(self.inbox_files(), names)

    test_taken_destination_is_renamed_or_refused = None
    test_bad_moves = None


class Redirect(ServiceTest):
    options = ("--redirect",)

    def test_gateway_redirects_then_challenges(self):
        conn = self.service.connect()
        resp, data = request(conn, "PROPFIND", "/svcs/hotmail/httpmail.asp",
                             BODY1)
        self.assertEqual(resp.status, 302)
        self.assertGreater(len(data), 0)
        location = resp.getheader("Location")
        self.assertEqual(location, self.service.base +
                         "/svcs/hotmail/httpmail2.asp?redir=1")
        resp, _ = request(conn, "PROPFIND", target_of(location), BODY1)
        self.assertEqual(resp.status, 401)
        auth = self.digest.answer("PROPFIND", target_of(location),
                                  resp.getheader("WWW-Authenticate"))
        resp, data = request(conn, "PROPFIND", target_of(location), BODY1,
                             {"Authorization": auth})
        self.assertEqual(resp.status, 207)
        root, _ = extract_tag(data.decode(), "hm:msgfolderroot", False)
        self.assertTrue(root.startswith(self.service.base + "/folders/"))


class PublicUrl(ServiceTest):
    options = ("--public-url", "https://mail.example.test:8443/")

    def test_every_url_handed_out_starts_with_the_public_url(self):
        public = "https://mail.example.test:8443"
        conn = self.service.connect()
        root, inbox, deleted, elements = self.login(conn)
        for url in [root, inbox, deleted] + [e["D:href"] for e in elements]:
            self.assertTrue(url.startswith(public + "/folders/"), url)
        self.assertEqual(len(elements), len(self.inbox_files()))


class ListFolders(ServiceTest):
    options = ("--list-folders",)

    def test_listing_holds_the_folder_and_a_sub_folder(self):
        conn = self.service.connect()
        _, inbox, _, elements = self.login(conn)
        hrefs = [e["D:href"] for e in elements]
        names = self.inbox_files()
        self.assertEqual(hrefs[0], inbox)
        self.assertEqual(hrefs[2], inbox + "archive/")
        self.assertEqual([h for i, h in enumerate(hrefs) if i not in (0, 2)],
                         [inbox + n for n in names])
        # The folder entries carry isfolder 1, the messages 0.
        resp, data = self.authed(conn, "PROPFIND", inbox, BODY3)
        text, flags = data.decode(), []
        for _ in range(1000):
            element, text = extract_tag(text, "D:response", True)
            if not element:
                break
            flags.append(extract_tag(element, "D:isfolder", False)[0])
        self.assertEqual(flags, ["1", "0", "1"] + ["0"] * (len(names) - 1))
        # A folder is not moved.
        resp, _ = self.authed(conn, "MOVE", inbox, headers={
            "Destination": inbox.replace("inbox/", "deleteditems/inbox")})
        self.assertEqual(resp.status, 403)
        self.assertEqual(self.inbox_files(), names)


class PlainLinks(ServiceTest):
    options = ("--public-url", "https://mail.example.test:8443",
               "--plain-url", "http://127.0.0.1:9",
               "--plain-links", "inbox,messages")

    def test_named_links_start_with_the_plain_url(self):
        conn = self.service.connect()
        root, inbox, deleted, elements = self.login(conn)
        self.assertTrue(root.startswith("https://mail.example.test:8443/"))
        self.assertTrue(deleted.startswith("https://mail.example.test:8443/"))
        self.assertTrue(inbox.startswith("http://127.0.0.1:9/folders/"))
        self.assertEqual(len(elements), len(self.inbox_files()))
        for element in elements:
            self.assertTrue(element["D:href"].startswith(
                "http://127.0.0.1:9/folders/"), element)

    def test_unknown_kind_is_refused(self):
        done = subprocess.run(
            [sys.executable, SERVER, "--mailbox", self.mailbox, "--user", "u",
             "--password", "p", "--plain-url", "http://h",
             "--plain-links", "inbox,outbox"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
        self.assertEqual(done.returncode, 2)
        self.assertIn(b"--plain-links takes", done.stderr)


class NoQop(ServiceTest):
    options = ("--no-qop",)

    def test_answer_with_empty_qop_is_accepted(self):
        conn = self.service.connect()
        target = "/svcs/hotmail/httpmail.asp"
        resp, _ = request(conn, "PROPFIND", target, BODY1)
        challenge = resp.getheader("WWW-Authenticate")
        self.assertNotIn("qop", challenge)
        auth = self.digest.answer("PROPFIND", target, challenge)
        self.assertIn('qop=""', auth)
        resp, _ = request(conn, "PROPFIND", target, BODY1,
                          {"Authorization": auth})
        self.assertEqual(resp.status, 207)
        # An answer computed as if qop="auth" had been offered is refused.
        forged = BridgeDigest().answer(
            "PROPFIND", target, challenge + ', qop="auth"')
        resp, _ = request(conn, "PROPFIND", target, BODY1,
                          {"Authorization": forged})
        self.assertEqual(resp.status, 401)


class QopRequired(ServiceTest):
    def test_answer_with_empty_qop_is_refused_when_qop_offered(self):
        conn = self.service.connect()
        target = "/svcs/hotmail/httpmail.asp"
        resp, _ = request(conn, "PROPFIND", target, BODY1)
        challenge = resp.getheader("WWW-Authenticate").replace(
            ', qop="auth"', "")
        auth = self.digest.answer("PROPFIND", target, challenge)
        resp, _ = request(conn, "PROPFIND", target, BODY1,
                          {"Authorization": auth})
        self.assertEqual(resp.status, 401)


class Basic(ServiceTest):
    options = ("--auth", "basic")

    def test_basic_credentials(self):
        conn = self.service.connect()
        target = "/svcs/hotmail/httpmail.asp"
        resp, _ = request(conn, "PROPFIND", target, BODY1)
        self.assertEqual(resp.getheader("WWW-Authenticate"),
                         'Basic realm="Sample Mailbox"')
        for password, status in ((PASSWORD, 207), ("nope", 401)):
            token = base64.b64encode(("%s:%s" % (USER, password)).encode())
            resp, _ = request(conn, "PROPFIND", target, BODY1,
                              {"Authorization": "Basic " + token.decode()})
            self.assertEqual(resp.status, status)


class Accounts(unittest.TestCase):
    def test_accounts_file_keeps_mailboxes_apart(self):
        tmp = tempfile.mkdtemp(prefix="sample-acc-")
        self.addCleanup(shutil.rmtree, tmp, True)
        make_mailbox(tmp)
        os.makedirs(os.path.join(tmp, "alice", "inbox"))
        with open(os.path.join(tmp, "alice", "inbox", "a.eml"), "wb") as f:
            f.write(b"Subject: for alice\r\n\r\nhi\r\n")
        accounts = os.path.join(tmp, "accounts")
        with open(accounts, "w") as f:
            f.write("# name password [mailbox]\n%s %s mailbox\n"
                    "alice alice-pw alice\nmallory not-her-password\n"
                    % (USER, PASSWORD))
        service = Service(os.path.join(tmp, "mailbox"), "--accounts",
                          accounts, user=None)
        self.addCleanup(service.cleanup)
        conn = service.connect()
        digest = BridgeDigest("alice", "alice-pw")
        target = "/folders/alice/inbox/"
        resp, _ = request(conn, "PROPFIND", target, BODY3)
        auth = digest.answer("PROPFIND", target,
                             resp.getheader("WWW-Authenticate"))
        resp, data = request(conn, "PROPFIND", target, BODY3,
                             {"Authorization": auth})
        self.assertEqual(resp.status, 207)
        self.assertEqual(data.count(b"<D:response>"), 1)
        other = "/folders/%s/inbox/" % urllib.parse.quote(USER, safe="")
        resp, _ = request(conn, "PROPFIND", other, BODY3, {
            "Authorization": digest.answer("PROPFIND", other)})
        self.assertEqual(resp.status, 403)
        wrong = BridgeDigest("mallory", "guess")
        resp, _ = request(conn, "PROPFIND", target, BODY3, {
            "Authorization": wrong.answer("PROPFIND", target,
                                          digest.challenge)})
        self.assertEqual(resp.status, 401)


class DemoMailbox(unittest.TestCase):
    def test_demo_is_deterministic_and_has_the_awkward_cases(self):
        tmp = tempfile.mkdtemp(prefix="sample-demo-")
        self.addCleanup(shutil.rmtree, tmp, True)
        for name in ("a", "b"):
            subprocess.run([sys.executable, MAKE_DEMO,
                            os.path.join(tmp, name)], check=True,
                           stdout=subprocess.DEVNULL, timeout=60)
        inbox = os.path.join(tmp, "a", "inbox")
        files = {}
        for name in os.listdir(inbox):
            with open(os.path.join(inbox, name), "rb") as f:
                files[name] = f.read()
        with open(os.path.join(tmp, "b", "inbox", "0006-large.eml"),
                  "rb") as f:
            self.assertEqual(f.read(), files["0006-large.eml"])
        self.assertGreaterEqual(len(files["0006-large.eml"]), 3 << 20)
        self.assertEqual(os.listdir(os.path.join(tmp, "a", "deleteditems")),
                         [])
        self.assertEqual(os.listdir(os.path.join(tmp, "a", "sentitems")), [])
        dots = files["0002-dot-lines.eml"].split(b"\r\n")
        for line in (b".", b"..", b".hidden-looking line"):
            self.assertIn(line, dots)
        lf = files["0004-lf-only.eml"]
        self.assertNotIn(b"\r", lf)
        self.assertIn(b"\n\n", lf)
        gbk = files["0003-chinese-gbk.eml"]
        head, _, body = gbk.partition(b"\r\n\r\n")
        subject = [line for line in head.split(b"\r\n")
                   if line.startswith(b"Subject: ")][0][9:].decode()
        text, charset = email.header.decode_header(subject)[0]
        self.assertEqual(text.decode(charset), "测试邮件：你好，世界")
        self.assertIn("简体中文", body.decode("gbk"))
        self.assertIn(b"charset=gb2312", head)
        self.assertTrue(any(n.endswith(".read.eml") for n in files))

    def test_demo_flag_serves_a_temporary_copy(self):
        service = Service(None, "--demo")
        self.addCleanup(service.cleanup)
        conn = service.connect()
        target = "/folders/%s/inbox/" % urllib.parse.quote(USER, safe="")
        resp, _ = request(conn, "PROPFIND", target, BODY3)
        digest = BridgeDigest()
        resp, data = request(conn, "PROPFIND", target, BODY3, {
            "Authorization": digest.answer(
                "PROPFIND", target, resp.getheader("WWW-Authenticate"))})
        self.assertEqual(resp.status, 207)
        self.assertEqual(data.count(b"<D:response>"), 6)
        service.stop()
        self.assertEqual(service.proc.returncode, 0)
        lines = [line for line in service.proc.stderr.read().decode()
                 .splitlines() if line.startswith("demo mailbox: ")]
        self.assertEqual(len(lines), 1)
        self.assertFalse(os.path.exists(lines[0][len("demo mailbox: "):]))


if __name__ == "__main__":
    unittest.main()
