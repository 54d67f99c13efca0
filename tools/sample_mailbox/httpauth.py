"""HTTP Basic and Digest (RFC 2617, MD5) checking for the sample service.

Every request must carry valid credentials. Digest nonces are issued per
challenge and remembered; with qop="auth" the nonce count of each answer
must be higher than the last one accepted for that nonce (replays are
refused with a fresh challenge).
"""

import base64
import binascii
import hashlib
import hmac
import secrets
import threading

REALM = "Sample Mailbox"
MAX_NONCES = 4096


def md5_hex(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def parse_auth_params(text):
    """Split 'a=b, c="d, e", f=g' into a dict (names lower-cased).
    Quoted values may hold commas and backslash escapes."""
    params = {}
    i, n = 0, len(text)
    while i < n:
        while i < n and text[i] in " \t,":
            i += 1
        start = i
        while i < n and text[i] not in "= \t,":
            i += 1
        name = text[start:i].lower()
        while i < n and text[i] in " \t":
            i += 1
        if i >= n or text[i] != "=":
            # A bare word: skip to the next comma.
            while i < n and text[i] != ",":
                i += 1
            continue
        i += 1
        while i < n and text[i] in " \t":
            i += 1
        if i < n and text[i] == '"':
            i += 1
            value = []
            while i < n and text[i] != '"':
                if text[i] == "\\" and i + 1 < n:
                    i += 1
                value.append(text[i])
                i += 1
            i += 1  # closing quote
            params[name] = "".join(value)
        else:
            start = i
            while i < n and text[i] not in ", \t":
                i += 1
            params[name] = text[start:i]
    return params


class Outcome:
    """Result of a credential check: user name on success, else a reason
    (for the log, never containing a secret) and the HTTP status to give."""

    def __init__(self, user=None, status=401, reason="", stale=False):
        self.user = user
        self.status = status
        self.reason = reason
        self.stale = stale

    @property
    def ok(self):
        return self.user is not None


class Authenticator:
    def __init__(self, accounts, scheme="digest", offer_qop=True,
                 realm=REALM):
        self.accounts = accounts  # name -> object with .password
        self.scheme = scheme
        self.offer_qop = offer_qop
        self.realm = realm
        self._nonces = {}  # nonce -> highest nc accepted (-1: none yet)
        self._lock = threading.Lock()

    def challenge(self, stale=False):
        """The WWW-Authenticate value of a new challenge. Every value is
        quoted and "nonce" comes before any other name ending in "nonce",
        so that simple substring readers find the right parameters."""
        if self.scheme == "basic":
            return 'Basic realm="%s"' % self.realm
        nonce = secrets.token_hex(16)
        with self._lock:
            if len(self._nonces) >= MAX_NONCES:
                # Forget the oldest half; their holders are challenged again.
                for old in list(self._nonces)[:MAX_NONCES // 2]:
                    del self._nonces[old]
            self._nonces[nonce] = -1
        value = 'Digest realm="%s", nonce="%s"' % (self.realm, nonce)
        if self.offer_qop:
            value += ', qop="auth"'
        value += ", algorithm=MD5"
        if stale:
            value += ", stale=true"
        return value

    def check(self, header, method, target):
        """Check an Authorization header value for a request with this
        method word and origin-form target."""
        if self.scheme == "front":
            # The front end checked the credentials; the one account.
            return Outcome(user=next(iter(self.accounts)))
        if not header:
            return Outcome(reason="no credentials")
        scheme, _, rest = header.strip().partition(" ")
        if scheme.lower() != self.scheme:
            return Outcome(reason="scheme %s not accepted" % scheme[:20])
        if self.scheme == "basic":
            return self._check_basic(rest.strip())
        return self._check_digest(parse_auth_params(rest), method, target)

    def _check_basic(self, token):
        try:
            decoded = base64.b64decode(token, validate=True).decode("utf-8")
        except (binascii.Error, UnicodeDecodeError):
            return Outcome(reason="malformed basic credentials")
        user, sep, password = decoded.partition(":")
        account = self.accounts.get(user)
        if not sep or account is None:
            return Outcome(reason="unknown user")
        if not hmac.compare_digest(password.encode("utf-8"),
                                   account.password.encode("utf-8")):
            return Outcome(reason="wrong password for %s" % user)
        return Outcome(user=user)

    def _check_digest(self, p, method, target):
        user = p.get("username", "")
        nonce = p.get("nonce", "")
        account = self.accounts.get(user)
        if account is None:
            return Outcome(reason="unknown user")
        if p.get("realm") != self.realm:
            return Outcome(reason="wrong realm")
        if p.get("algorithm", "MD5").upper() != "MD5":
            return Outcome(reason="algorithm not MD5")
        if p.get("uri") != target:
            # RFC 2617 3.2.2.5: a uri that does not match the request is a
            # bad request, not a wrong password.
            return Outcome(status=400, reason="digest uri does not match")
        with self._lock:
            known = nonce in self._nonces
        if not known:
            return Outcome(reason="unknown nonce", stale=True)
        qop = p.get("qop", "")
        ha1 = md5_hex("%s:%s:%s" % (user, self.realm, account.password))
        ha2 = md5_hex("%s:%s" % (method, target))
        if self.offer_qop:
            if qop != "auth":
                return Outcome(reason="qop %r not offered" % qop[:20])
            nc, cnonce = p.get("nc", ""), p.get("cnonce", "")
            try:
                count = int(nc, 16)
            except ValueError:
                return Outcome(reason="bad nonce count")
            if not cnonce:
                return Outcome(reason="no cnonce")
            expected = md5_hex("%s:%s:%s:%s:%s:%s"
                               % (ha1, nonce, nc, cnonce, qop, ha2))
        else:
            if qop:
                return Outcome(reason="qop %r not offered" % qop[:20])
            count = None
            expected = md5_hex("%s:%s:%s" % (ha1, nonce, ha2))
        if not hmac.compare_digest(expected, p.get("response", "").lower()):
            return Outcome(reason="wrong password for %s" % user)
        if count is not None:
            with self._lock:
                last = self._nonces.get(nonce)
                if last is None:
                    return Outcome(reason="unknown nonce", stale=True)
                if count <= last:
                    return Outcome(reason="nonce count %s replayed" % nc,
                                   stale=True)
                self._nonces[nonce] = count
        return Outcome(user=user)
