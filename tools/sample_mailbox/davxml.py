"""WebDAV multistatus answers (RFC 4918) of the sample HTTPMail service.

Elements are written with fixed prefixes (D: for DAV:, hm: for
urn:schemas:httpmail:, m: for urn:schemas:mailheader:) and opening tags
without attributes or blanks, all namespace declarations sitting on the
multistatus element. A client that looks for '<D:href>' or '<hm:special>'
as plain text therefore finds them. Text content is XML-escaped; hrefs are
percent-encoded URLs, so they need no escaping.
"""

import datetime
import email.utils
import re
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

NS_DAV = "DAV:"
NS_HTTPMAIL = "urn:schemas:httpmail:"
NS_MAILHEADER = "urn:schemas:mailheader:"

HEAD = '<?xml version="1.0" encoding="UTF-8"?>\n'
OPEN = ('<D:multistatus xmlns:D="DAV:" xmlns:hm="urn:schemas:httpmail:"'
        ' xmlns:m="urn:schemas:mailheader:">\n')
CLOSE = "</D:multistatus>\n"


def is_propfind(body):
    """True when `body` is empty or a well-formed DAV:propfind document
    (RFC 4918 9.1: an empty body asks for all properties)."""
    if not body.strip():
        return True
    try:
        root = ET.fromstring(body)
    except ET.ParseError:
        return False
    return root.tag == "{%s}propfind" % NS_DAV


# Characters XML 1.0 does not allow in text.
_NOT_XML = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff\ud800-\udfff]")


def _prop(tag, value):
    text = _NOT_XML.sub("", "" if value is None else str(value))
    if text == "":
        return "<%s/>\n" % tag
    return "<%s>%s</%s>\n" % (tag, escape(text), tag)


def _response(href, props):
    out = ["<D:response>\n", "<D:href>%s</D:href>\n" % escape(href),
           "<D:propstat>\n", "<D:prop>\n"]
    out.extend(_prop(tag, value) for tag, value in props)
    out += ["</D:prop>\n", "<D:status>HTTP/1.1 200 OK</D:status>\n",
            "</D:propstat>\n", "</D:response>\n"]
    return "".join(out)


def multistatus(responses):
    return (HEAD + OPEN + "".join(responses) + CLOSE).encode("utf-8")


def gateway(gateway_href, root_href, folder_hrefs, sendmsg_href=None):
    """Answer to the log-in PROPFIND: where the account's folders are, and
    where messages are sent (hm:sendmsg)."""
    props = [
        ("hm:inbox", folder_hrefs["inbox"]),
        ("hm:sentitems", folder_hrefs["sentitems"]),
        ("hm:deleteditems", folder_hrefs["deleteditems"]),
        ("hm:msgfolderroot", root_href),
    ]
    if sendmsg_href:
        props.append(("hm:sendmsg", sendmsg_href))
    return multistatus([_response(gateway_href, props)])


def folder_list(folders):
    """folders: (href, special, display name, unread, total) per folder."""
    responses = []
    for href, special, display, unread, total in folders:
        responses.append(_response(href, [
            ("D:isfolder", 1),
            ("D:displayname", display),
            ("hm:special", special),
            ("D:hassubs", 0),
            ("D:nosubs", 1),
            ("hm:unreadcount", unread),
            ("D:visiblecount", total),
        ]))
    return multistatus(responses)


def _iso_date(text):
    try:
        when = email.utils.parsedate_to_datetime(text)
    except (TypeError, ValueError, IndexError):
        return text
    if when is None:
        return text
    if when.utcoffset() is not None:
        when = when.astimezone(datetime.timezone.utc)
    return when.strftime("%Y-%m-%dT%H:%M:%SZ")


def message_response(href, message):
    h = message.headers()
    return _response(href, [
        ("D:isfolder", 0),
        ("hm:read", 1 if message.read else 0),
        ("m:hasattachment", 1 if h["hasattachment"] else 0),
        ("m:to", h["to"]),
        ("m:from", h["from"]),
        ("m:subject", h["subject"]),
        ("m:date", _iso_date(h["date"])),
        ("D:getcontentlength", message.size),
    ])


def folder_response(href, display):
    """A folder's entry in a listing, as WebDAV servers give one."""
    return _response(href, [
        ("D:isfolder", 1),
        ("D:displayname", display),
        ("D:hassubs", 0),
        ("D:nosubs", 1),
    ])


def message_list(items, own=None, sub=None):
    """items: (href, store.Message) per message, in listing order. own and
    sub: (href, display name) of the folder itself, listed first, and of a
    sub-folder, listed after the first message."""
    responses = [message_response(href, m) for href, m in items]
    if sub is not None:
        responses.insert(min(1, len(responses)), folder_response(*sub))
    if own is not None:
        responses.insert(0, folder_response(*own))
    return multistatus(responses)
