"""Message folders on disk for the sample HTTPMail service.

A mailbox is a folder holding one sub-folder per mail folder (inbox,
deleteditems, sentitems); each message is one file whose name ends in
".eml" and whose bytes are the message exactly as it is served. A name
ending in ".read.eml" marks the message as read.
"""

import email.parser
import email.policy
import os
import threading

# (folder name on disk and in URLs, value of hm:special, display name)
FOLDERS = (
    ("inbox", "inbox", "Inbox"),
    ("deleteditems", "deleteditems", "Deleted Items"),
    ("sentitems", "sentitems", "Sent Items"),
)
FOLDER_NAMES = tuple(f[0] for f in FOLDERS)
READ_SUFFIX = ".read.eml"

# One lock for every change on disk: moves must not race each other.
_move_lock = threading.Lock()


def valid_message_name(name):
    """True when `name` is a plain file name of a message (no path parts)."""
    return (bool(name) and name.endswith(".eml") and not name.startswith(".")
            and "/" not in name and "\\" not in name and "\0" not in name)


class Message:
    def __init__(self, folder, name, path):
        self.folder = folder
        self.name = name
        self.path = path
        self.size = os.path.getsize(path)
        self.read = name.endswith(READ_SUFFIX)

    def headers(self):
        """Subject, From, To and Date as text (raw, undecoded), and whether
        the message looks like it has an attachment."""
        with open(self.path, "rb") as f:
            head = f.read(65536)
        for sep in (b"\r\n\r\n", b"\n\n"):
            cut = head.find(sep)
            if cut >= 0:
                head = head[:cut + len(sep)]
                break
        msg = email.parser.BytesHeaderParser(policy=email.policy.compat32) \
            .parsebytes(head)

        def field(key):
            value = msg.get(key, "")
            if not isinstance(value, str):
                value = str(value)
            # Raw 8-bit header bytes arrive as surrogate escapes.
            value = value.encode("utf-8", "surrogateescape") \
                .decode("utf-8", "replace")
            return " ".join(value.split())

        ctype = field("Content-Type").lower()
        return {
            "subject": field("Subject"),
            "from": field("From"),
            "to": field("To"),
            "date": field("Date"),
            "hasattachment": ctype.startswith("multipart/mixed"),
        }


class Mailbox:
    """One account's folders under `root`."""

    def __init__(self, root):
        self.root = os.path.abspath(root)

    def folder_path(self, folder):
        if folder not in FOLDER_NAMES:
            raise KeyError(folder)
        return os.path.join(self.root, folder)

    def messages(self, folder):
        """The messages of `folder`, ordered by file name."""
        path = self.folder_path(folder)
        try:
            names = sorted(os.listdir(path))
        except FileNotFoundError:
            return []
        result = []
        for name in names:
            full = os.path.join(path, name)
            if valid_message_name(name) and os.path.isfile(full):
                try:
                    result.append(Message(folder, name, full))
                except OSError:
                    pass  # removed meanwhile
        return result

    def message(self, folder, name):
        """The message `name` in `folder`, or None."""
        if folder not in FOLDER_NAMES or not valid_message_name(name):
            return None
        full = os.path.join(self.folder_path(folder), name)
        if not os.path.isfile(full):
            return None
        try:
            return Message(folder, name, full)
        except OSError:
            return None

    def unread_count(self, folder):
        return sum(1 for m in self.messages(folder) if not m.read)

    def move(self, folder, name, dest_folder, dest_name, allow_rename):
        """Move a message. Returns (status, final name).

        status is "moved", "missing" (no such source), "exists" (the
        destination exists and renaming is not allowed). With allow_rename a
        taken destination name gets a "-N" before its ".eml" ending, so an
        earlier deleted message is never overwritten.
        """
        if not (valid_message_name(dest_name)
                and dest_folder in FOLDER_NAMES):
            return "missing", None
        with _move_lock:
            source = self.message(folder, name)
            if source is None:
                return "missing", None
            dest_dir = self.folder_path(dest_folder)
            os.makedirs(dest_dir, exist_ok=True)
            final = dest_name
            if os.path.exists(os.path.join(dest_dir, final)):
                if os.path.samefile(source.path, os.path.join(dest_dir, final)):
                    return "moved", final
                if not allow_rename:
                    return "exists", None
                final = self._free_name(dest_dir, dest_name)
            os.rename(source.path, os.path.join(dest_dir, final))
            return "moved", final

    @staticmethod
    def _free_name(dest_dir, name):
        suffix = READ_SUFFIX if name.endswith(READ_SUFFIX) else ".eml"
        stem = name[:-len(suffix)]
        n = 1
        while True:
            candidate = "%s-%d%s" % (stem, n, suffix)
            if not os.path.exists(os.path.join(dest_dir, candidate)):
                return candidate
            n += 1


class Account:
    def __init__(self, user, password, mailbox):
        self.user = user
        self.password = password
        self.mailbox = mailbox


def load_accounts(path, default_mailbox):
    """Read an accounts file: one account a line, "NAME PASSWORD [MAILBOX]",
    blank lines and lines starting with "#" ignored. A relative MAILBOX is
    taken from the accounts file's folder; without one the account uses
    `default_mailbox` (which may be None, then the line is an error)."""
    accounts = {}
    base = os.path.dirname(os.path.abspath(path))
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            text = line.strip()
            if not text or text.startswith("#"):
                continue
            parts = text.split()
            if len(parts) not in (2, 3):
                raise ValueError("%s:%d: expected NAME PASSWORD [MAILBOX]"
                                 % (path, number))
            if len(parts) == 3:
                root = os.path.join(base, parts[2])
            elif default_mailbox:
                root = default_mailbox
            else:
                raise ValueError("%s:%d: no mailbox and no --mailbox"
                                 % (path, number))
            accounts[parts[0]] = Account(parts[0], parts[1], Mailbox(root))
    return accounts
