#!/usr/bin/env python3
"""Brings pdfcore-dump --trailer's output and qpdf's JSON (--json=2
--json-stream-data=inline --decode-level=none) of one file to one form and
compares every object: number, generation, value and raw stream bytes, and
the trailer's Root, Info, ID, Size and Encrypt (Root, Info and Encrypt after
a repair, which keeps no more).

An integer and a real are different values: integers compare exactly, reals
in 16.16 steps (one step of rounding allowed), and qpdf's reals written as
in the file ("1.", ".5") are read as reals. Strings compare as bytes where
qpdf gives bytes ("b:"); its "u:" text is compared with our bytes read as a
text string. Names compare by their bytes; qpdf drops a stream's /Length
and keys whose value is null, so those are dropped on both sides.

Not disagreements: a reference where qpdf writes null because the object
it names is not in the file (deleted or never written), a free object that
qpdf lists as null because something still refers to it, and an object we
refuse to read where qpdf reads null, when nothing refers to it (counted).

Usage: compare-dump.py OURS QPDF_JSON   (exit 0 when they agree)
"""
import base64
import hashlib
import json
import re
import sys

from qpdf_json import json_numbers_fixed

# The PDFDocEncoding bytes that differ from their Latin-1 reading.
PDF_DOC = {
    0x18: 0x02D8, 0x19: 0x02C7, 0x1A: 0x02C6, 0x1B: 0x02D9, 0x1C: 0x02DD, 0x1D: 0x02DB, 0x1E: 0x02DA,
    0x1F: 0x02DC, 0x80: 0x2022, 0x81: 0x2020, 0x82: 0x2021, 0x83: 0x2026, 0x84: 0x2014, 0x85: 0x2013,
    0x86: 0x0192, 0x87: 0x2044, 0x88: 0x2039, 0x89: 0x203A, 0x8A: 0x2212, 0x8B: 0x2030, 0x8C: 0x201E,
    0x8D: 0x201C, 0x8E: 0x201D, 0x8F: 0x2018, 0x90: 0x2019, 0x91: 0x201A, 0x92: 0x2122, 0x93: 0xFB01,
    0x94: 0xFB02, 0x95: 0x0141, 0x96: 0x0152, 0x97: 0x0160, 0x98: 0x0178, 0x99: 0x017D, 0x9A: 0x0131,
    0x9B: 0x0142, 0x9C: 0x0153, 0x9D: 0x0161, 0x9E: 0x017E, 0xA0: 0x20AC,
}

FIXED_MAX = 0x7FFFFFFF
FIXED_MIN = -0x80000000


def text_readings(data):
    """The texts a PDF text string's bytes may read as."""
    readings = []
    if data[:2] == b"\xfe\xff":
        try:
            readings.append(data[2:].decode("utf-16-be"))
        except UnicodeDecodeError:
            pass
    if data[:2] == b"\xff\xfe":
        try:
            readings.append(data[2:].decode("utf-16-le"))
        except UnicodeDecodeError:
            pass
    if data[:3] == b"\xef\xbb\xbf":
        try:
            readings.append(data[3:].decode("utf-8"))
        except UnicodeDecodeError:
            pass
    readings.append("".join(chr(PDF_DOC.get(b, b)) for b in data))
    return readings


def name_bytes(text):
    """A name's bytes: "#xx" decoded, the leading "/" dropped."""
    out = bytearray()
    raw = text.encode("utf-8", "surrogateescape")[1:]
    i = 0
    while i < len(raw):
        if raw[i] == 0x23 and i + 2 < len(raw) and re.match(rb"[0-9A-Fa-f]{2}", raw[i + 1:i + 3]):
            out.append(int(raw[i + 1:i + 3], 16))
            i += 3
        else:
            out.append(raw[i])
            i += 1
    return bytes(out)


# ---- our dump ----------------------------------------------------------------
TOKEN = re.compile(rb"\s*(<<|>>|\[|\]|<[0-9a-f]*>|/[^\s\[\]<>()/]*|[^\s\[\]<>/]+)")


class Ours:
    def __init__(self, text):
        self.tokens = TOKEN.findall(text)
        self.at = 0

    def next(self):
        token = self.tokens[self.at]
        self.at += 1
        return token

    def value(self):
        token = self.next()
        if token == b"<<":
            result = {}
            while self.tokens[self.at] != b">>":
                key = name_bytes(self.next().decode("latin-1"))
                result[key] = self.value()
            self.at += 1
            return ("dict", {k: v for k, v in result.items() if v != ("null",)})
        if token == b"[":
            items = []
            while self.tokens[self.at] != b"]":
                items.append(self.value())
            self.at += 1
            return ("array", items)
        if token.startswith(b"<"):
            return ("string", bytes.fromhex(token[1:-1].decode()))
        if token.startswith(b"/"):
            return ("name", name_bytes(token.decode("latin-1")))
        if token in (b"null", b"true", b"false"):
            return (token.decode(),)
        if self.at + 1 < len(self.tokens) and self.tokens[self.at + 1] == b"R" and re.match(rb"^\d+$", token):
            generation = int(self.next())
            self.next()
            return ("ref", int(token), generation)
        if b"." in token:
            return ("number", round(float(token) * 65536), "fixed")
        return ("number", int(token) * 65536, "integer")


def read_ours(path):
    """Our objects, our trailer ((repaired, dict) or None) and lines we could not read."""
    objects = {}
    errors = []
    trailer = None
    with open(path, "rb") as f:
        for line in f:
            line = line.rstrip(b"\r\n")
            kept = re.match(rb"^trailer (repaired )?(<<.*)$", line)
            if kept:
                if trailer is not None:
                    errors.append("a second trailer line")
                trailer = (kept.group(1) is not None, Ours(kept.group(2)).value())
                continue
            match = re.match(rb"^(\d+) (\d+) obj (.*)$", line)
            if not match:
                errors.append("unreadable line: %r" % line[:80])
                continue
            key = (int(match.group(1)), int(match.group(2)))
            body = match.group(3)
            if body.startswith(b"error "):
                objects[key] = ("error", body.decode())
                continue
            stream = re.match(rb"^(.*) stream ([0-9a-f]{32}) (\d+)$", body)
            if stream:
                parsed = Ours(stream.group(1)).value()
                entries = dict(parsed[1])
                entries.pop(b"Length", None)
                objects[key] = ("stream", ("dict", entries), stream.group(2).decode(), int(stream.group(3)))
            else:
                objects[key] = Ours(body).value()
    return objects, trailer, errors


# ---- qpdf's JSON ---------------------------------------------------------------
def from_qpdf(value):
    if value is None:
        return ("null",)
    if value is True:
        return ("true",)
    if value is False:
        return ("false",)
    if isinstance(value, int):
        # Our integers saturate at the 32-bit limits.
        return ("number", max(-0x80000000, min(0x7FFFFFFF, value)) * 65536, "integer")
    if isinstance(value, float):
        return ("number", max(FIXED_MIN, min(FIXED_MAX, round(value * 65536))), "fixed")
    if isinstance(value, list):
        return ("array", [from_qpdf(v) for v in value])
    if isinstance(value, dict):
        result = {}
        for k, v in value.items():
            if v is not None:
                result[name_bytes(k)] = from_qpdf(v)
        return ("dict", result)
    if isinstance(value, str):
        ref = re.match(r"^(\d+) (\d+) R$", value)
        if ref:
            return ("ref", int(ref.group(1)), int(ref.group(2)))
        if value.startswith("/"):
            return ("name", name_bytes(value))
        if value.startswith("b:"):
            return ("string", bytes.fromhex(value[2:]))
        if value.startswith("u:"):
            return ("text", value[2:])
    raise ValueError("unknown qpdf value %r" % (value,))




def load_qpdf(path):
    with open(path, "rb") as f:
        return json.loads(json_numbers_fixed(f.read().decode("utf-8")))


def read_qpdf(path):
    document = load_qpdf(path)
    objects = {}
    for key, entry in document["qpdf"][1].items():
        match = re.match(r"^obj:(\d+) (\d+) R$", key)
        if not match:
            continue
        number = (int(match.group(1)), int(match.group(2)))
        if "stream" in entry:
            stream = entry["stream"]
            data = base64.b64decode(stream.get("data", ""))
            dictionary = from_qpdf(stream["dict"])
            dictionary[1].pop(b"Length", None)
            objects[number] = ("stream", dictionary, hashlib.md5(data).hexdigest(), len(data))
        else:
            objects[number] = from_qpdf(entry["value"])
    trailer = document["qpdf"][1].get("trailer", {}).get("value", {})
    return objects, from_qpdf(trailer) if isinstance(trailer, dict) else ("dict", {})


def same(ours, theirs, present=None):
    """Whether two values agree; `present` is the set of qpdf's object keys,
    where a reference of ours to an absent object may stand for its null."""
    if theirs[0] == "text":
        return ours[0] == "string" and theirs[1] in text_readings(ours[1])
    if ours[0] == "number" and theirs[0] == "number":
        if ours[2] != theirs[2]:
            return False
        if ours[2] == "integer":
            return ours[1] == theirs[1]
        return abs(ours[1] - theirs[1]) <= 1
    if ours[0] == "ref" and theirs[0] == "null" and present is not None:
        return (ours[1], ours[2]) not in present
    if ours[0] != theirs[0]:
        return False
    if ours[0] == "array":
        return len(ours[1]) == len(theirs[1]) and all(same(a, b, present) for a, b in zip(ours[1], theirs[1]))
    if ours[0] == "dict":
        # qpdf drops a key whose value is null: ours may keep it as a
        # reference to an absent object.
        keys = set(ours[1]) | set(theirs[1])
        for k in keys:
            a = ours[1].get(k)
            b = theirs[1].get(k, ("null",))
            if a is None or not same(a, b, present):
                return False
        return True
    if ours[0] == "stream":
        return same(ours[1], theirs[1], present) and ours[2] == theirs[2] and ours[3] == theirs[3]
    return ours == theirs


def references(value, out):
    """Every (number, generation) a value refers to, into out."""
    if value[0] == "ref":
        out.add((value[1], value[2]))
    elif value[0] == "array":
        for v in value[1]:
            references(v, out)
    elif value[0] == "dict":
        for v in value[1].values():
            references(v, out)
    elif value[0] == "stream":
        references(value[1], out)


TRAILER_KEYS = (b"Root", b"Info", b"ID", b"Size", b"Encrypt")


def compare_trailer(ours, theirs, present, problems):
    if ours is None:
        problems.append("trailer: ours has no trailer line")
        return
    repaired, kept = ours
    keys = (b"Root", b"Info", b"Encrypt") if repaired else TRAILER_KEYS
    for key in keys:
        a = kept[1].get(key)
        b = theirs[1].get(key)
        if a is None and b is None:
            continue
        if a is None or b is None or not same(a, b, present):
            problems.append("trailer %s: ours %s, qpdf %s" % (key.decode(), str(a)[:200], str(b)[:200]))


def main():
    ours, our_trailer, errors = read_ours(sys.argv[1])
    theirs, their_trailer = read_qpdf(sys.argv[2])
    present = set(theirs)
    referenced = set()
    for value in theirs.values():
        references(value, referenced)
    references(their_trailer, referenced)
    problems = list(errors)
    refused = deleted = 0
    for key in sorted(set(ours) | set(theirs)):
        if key not in ours and theirs[key] == ("null",):
            deleted += 1  # a free object that something still refers to
        elif key not in ours:
            problems.append("%d %d: only qpdf has it" % key)
        elif key not in theirs:
            problems.append("%d %d: only ours has it" % key)
        elif ours[key][0] == "error" and theirs[key] == ("null",) and key not in referenced:
            refused += 1
        elif not same(ours[key], theirs[key], present):
            problems.append("%d %d: ours %s, qpdf %s" % (key + (str(ours[key])[:300], str(theirs[key])[:300])))
    compare_trailer(our_trailer, their_trailer, present, problems)
    streams = sum(1 for v in ours.values() if v[0] == "stream")
    if problems:
        for problem in problems[:20]:
            print(problem)
        print("%d of %d objects differ" % (len(problems), len(theirs)))
        return 1
    notes = ""
    if refused:
        notes += ", %d unreferenced objects refused where qpdf reads null" % refused
    if deleted:
        notes += ", %d free objects qpdf lists as null" % deleted
    print("%d objects and the trailer agree (%d streams%s)" % (len(theirs), streams, notes))
    return 0


if __name__ == "__main__":
    sys.exit(main())
