#!/usr/bin/env python3
"""The English translation of the tray program's Chinese texts.

Every string literal with Chinese in it, in the sources the Qt program is
built from (the Windows face's own sources aside), is one message of the
context "vazivod" in resources/translations/vazivod-ovida_en.ts, keyed by its
text as the program holds it at run time (adjacent literals joined, escapes
decoded).

  tools/translations.py list     the texts, one JSON string a line
  tools/translations.py update   adds the new texts to the .ts, unfinished,
                                 and marks those no source has any more
                                 vanished; translations already there stay
  tools/translations.py check    fails, naming them, when a text has no
                                 finished translation, or when a Qt face
                                 shows one without TrUi
"""
import json
import os
import re
import sys
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TS_FILE = os.path.join(ROOT, "resources", "translations", "vazivod-ovida_en.ts")
CONTEXT = "vazivod"
# Not part of the program: tests, benchmarks, scripts, resources, builds.
SKIP_DIRS = {"tests", "bench", "tools", "resources", "cmake", ".git", ".ci"}
CHINESE = re.compile("[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]")
ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"', "'": "'", "?": "?",
           "a": "\a", "b": "\b", "f": "\f", "v": "\v", "0": "\0"}


def is_windows_face(rel):
    parts = rel.split(os.sep)
    return "win32" in parts or "Win32" in os.path.basename(rel)


def source_files(root):
    for top in sorted(os.listdir(root)):
        path = os.path.join(root, top)
        if not os.path.isdir(path) or top in SKIP_DIRS or top.startswith("build"):
            continue
        for folder, dirs, files in os.walk(path):
            dirs.sort()
            for name in sorted(files):
                if name.endswith((".cpp", ".h")):
                    full = os.path.join(folder, name)
                    rel = os.path.relpath(full, root)
                    if not is_windows_face(rel):
                        yield rel, full


def decode(body):
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        e = body[i + 1]
        if e == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            out.append(chr(int(m.group(0), 16)))
            i += 2 + len(m.group(0))
        elif e in "01234567" and re.match(r"[0-7]{1,3}", body[i + 1:]).group(0) != "0":
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            out.append(chr(int(m.group(0), 8)))
            i += 1 + len(m.group(0))
        else:
            out.append(ESCAPES.get(e, e))
            i += 2
    return "".join(out)


TOKEN = re.compile(
    r'//[^\n]*|/\*.*?\*/'                               # comments
    r'|(?:u8|u|U|L)?R"(?P<delim>[^(\s]*)\((?P<raw>.*?)\)(?P=delim)"'  # raw strings
    r'|(?:u8|u|U|L)?"(?P<str>(?:[^"\\\n]|\\.)*)"'      # strings
    r"|'(?:[^'\\\n]|\\.)*'"                            # characters
    r'|\s+|.', re.S)


def literals_of(text):
    """The string literals of a C++ text, adjacent ones joined."""
    found, current, gap = [], None, False
    for m in TOKEN.finditer(text):
        token = m.group(0)
        if m.group("str") is not None or m.group("raw") is not None:
            piece = decode(m.group("str")) if m.group("str") is not None else m.group("raw")
            current = piece if current is None else current + piece
            continue
        if token.isspace() or token.startswith("//") or token.startswith("/*"):
            continue
        if current is not None:
            found.append(current)
            current = None
    if current is not None:
        found.append(current)
    return found


def program_texts(root=ROOT):
    """{text: [files]} for every literal with Chinese in it."""
    texts = {}
    for rel, full in source_files(root):
        with open(full, encoding="utf-8") as f:
            for lit in literals_of(f.read()):
                if CHINESE.search(lit):
                    texts.setdefault(lit, [])
                    if rel not in texts[lit]:
                        texts[lit].append(rel)
    return texts


def read_ts(path=TS_FILE):
    """[(source, translation, finished, vanished)] in file order."""
    if not os.path.exists(path):
        return []
    entries = []
    for ctx in ET.parse(path).getroot().iter("context"):
        if ctx.findtext("name") != CONTEXT:
            continue
        for msg in ctx.iter("message"):
            tr = msg.find("translation")
            kind = tr.get("type", "") if tr is not None else "unfinished"
            entries.append((msg.findtext("source") or "", (tr.text or "") if tr is not None else "",
                            kind == "", kind in ("vanished", "obsolete")))
    return entries


def write_ts(entries, path=TS_FILE):
    ts = ET.Element("TS", version="2.1", language="en_US", sourcelanguage="zh_CN")
    ctx = ET.SubElement(ts, "context")
    ET.SubElement(ctx, "name").text = CONTEXT
    for source, translation, finished, vanished in entries:
        msg = ET.SubElement(ctx, "message")
        ET.SubElement(msg, "source").text = source
        tr = ET.SubElement(msg, "translation")
        tr.text = translation
        if vanished:
            tr.set("type", "vanished")
        elif not finished:
            tr.set("type", "unfinished")
    ET.indent(ts)
    with open(path, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE TS>\n')
        # A bare CR would come back from any XML reader as a line end alone.
        f.write(ET.tostring(ts, encoding="unicode").replace("\r", "&#13;"))
        f.write("\n")


def update():
    texts = program_texts()
    entries, seen = [], set()
    for source, translation, finished, vanished in read_ts():
        alive = source in texts
        entries.append((source, translation, finished and alive, not alive))
        seen.add(source)
    added = [t for t in texts if t not in seen]
    entries += [(t, "", False, False) for t in added]
    write_ts(entries)
    for t in added:
        print("new: " + json.dumps(t, ensure_ascii=False) + "  (" + ", ".join(texts[t]) + ")")


def problems(root=ROOT, ts=TS_FILE):
    texts = program_texts(root)
    done = {s for s, t, finished, vanished in read_ts(ts) if finished and not vanished and t}
    return [(t, files) for t, files in texts.items() if t not in done]


CONSTANT = re.compile(r'\b(k[A-Z]\w*)\s*=\s*((?:"(?:[^"\\\n]|\\.)*"\s*)+);')
# A program text handed to Qt as it is, past TrUi: a Chinese literal, or a
# constant that holds one, in QString::fromUtf8, QStringLiteral or QString().
UNTRANSLATED = re.compile(
    r'(?:QString::fromUtf8|QStringLiteral|QString)\s*\(\s*(?:(?P<lit>"(?:[^"\\\n]|\\.)*")|'
    r'(?:\w+::)*(?P<name>k[A-Z]\w*)\s*\))')


def untranslated_uses(root=ROOT):
    """[(file:line, text)] where a Qt face shows a Chinese text untranslated."""
    files = list(source_files(root))
    constants = {}
    for rel, full in files:
        with open(full, encoding="utf-8") as f:
            for m in CONSTANT.finditer(f.read()):
                constants[m.group(1)] = "".join(literals_of(m.group(2)))
    found = []
    for rel, full in files:
        with open(full, encoding="utf-8") as f:
            text = f.read()
        # A file may reach Qt through our own headers alone.
        if "#include <Q" not in text and "QString" not in text:
            continue
        for m in UNTRANSLATED.finditer(text):
            shown = literals_of(m.group("lit"))[0] if m.group("lit") else constants.get(
                m.group("name"), "")
            if CHINESE.search(shown):
                line = text.count("\n", 0, m.start()) + 1
                found.append(("%s:%d" % (rel, line), shown))
    return found


def check():
    missing = problems()
    for text, files in missing:
        print("no English for " + json.dumps(text, ensure_ascii=False) + " (" + ", ".join(files) +
              "): run tools/translations.py update and translate it in " +
              os.path.relpath(TS_FILE, ROOT))
    shown = untranslated_uses()
    for where, text in shown:
        print(where + ": " + json.dumps(text, ensure_ascii=False) +
              " reaches Qt untranslated: pass it through TrUi (Option/UiTranslation.h)")
    return 1 if missing or shown else 0


def main(argv):
    command = argv[1] if len(argv) > 1 else "check"
    if command == "list":
        for t in program_texts():
            print(json.dumps(t, ensure_ascii=False))
        return 0
    if command == "update":
        update()
        return 0
    if command == "check":
        return check()
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
