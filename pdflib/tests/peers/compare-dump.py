#!/usr/bin/env python3
"""Brings pdfcore-dump's output and qpdf's JSON (--json=2
--json-stream-data=inline --decode-level=none) of one file to one form and
compares every object: number, generation, value and raw stream bytes.

Numbers compare in 16.16 steps (one step of rounding allowed); strings as
bytes (qpdf's "u:" text is compared with our bytes read as a text string);
names by their bytes; qpdf drops a stream's /Length and keys whose value is
null, so those are dropped on both sides.

Usage: compare-dump.py OURS QPDF_JSON   (exit 0 when they agree)
"""
import base64
import hashlib
import json
import re
import sys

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
    objects = {}
    errors = []
    with open(path, "rb") as f:
        for line in f:
            line = line.rstrip(b"\r\n")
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
    return objects, errors


# ---- qpdf's JSON ---------------------------------------------------------------
def from_qpdf(value):
    if value is None:
        return ("null",)
    if value is True:
        return ("true",)
    if value is False:
        return ("false",)
    if isinstance(value, int):
        return ("number", value * 65536, "integer")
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


def read_qpdf(path):
    with open(path, "rb") as f:
        document = json.load(f)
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
    return objects


def same(ours, theirs):
    if theirs[0] == "text":
        return ours[0] == "string" and theirs[1] in text_readings(ours[1])
    if ours[0] == "number" and theirs[0] == "number":
        if ours[2] == "fixed" and theirs[2] == "integer":
            theirs = ("number", max(FIXED_MIN, min(FIXED_MAX, theirs[1])), "fixed")
        return abs(ours[1] - theirs[1]) <= 1
    if ours[0] != theirs[0]:
        return False
    if ours[0] == "array":
        return len(ours[1]) == len(theirs[1]) and all(same(a, b) for a, b in zip(ours[1], theirs[1]))
    if ours[0] == "dict":
        return ours[1].keys() == theirs[1].keys() and all(same(ours[1][k], theirs[1][k]) for k in ours[1])
    if ours[0] == "stream":
        return same(ours[1], theirs[1]) and ours[2] == theirs[2] and ours[3] == theirs[3]
    return ours == theirs


def main():
    ours, errors = read_ours(sys.argv[1])
    theirs = read_qpdf(sys.argv[2])
    problems = list(errors)
    for key in sorted(set(ours) | set(theirs)):
        if key not in ours:
            problems.append("%d %d: only qpdf has it" % key)
        elif key not in theirs:
            problems.append("%d %d: only ours has it" % key)
        elif not same(ours[key], theirs[key]):
            problems.append("%d %d: ours %s, qpdf %s" % (key + (str(ours[key])[:300], str(theirs[key])[:300])))
    streams = sum(1 for v in ours.values() if v[0] == "stream")
    if problems:
        for problem in problems[:20]:
            print(problem)
        print("%d of %d objects differ" % (len(problems), len(theirs)))
        return 1
    print("%d objects agree (%d streams)" % (len(theirs), streams))
    return 0


if __name__ == "__main__":
    sys.exit(main())
