#!/usr/bin/env python3
"""Writes two qpdf --update-from-json files for a PDF's pages: one that
replaces each page's content streams by pdfcontent-dump --rewrite's files,
and one that replaces them by the original content with every number
rounded to 16.16 (the precision the page-content objects keep), so that
the two render alike when the rewrite is right.
usage: rewrite-update.py LISTING REWRITE_DIR PDF OURS.json ROUNDED.json [EVERY]
LISTING: the "page N contents OBJ..." lines of --rewrite; EVERY: only
pages 0, N, 2N, ... (their numbers, one a line, go to stdout)."""
import base64
import json
import re
import subprocess
import sys

from qpdf_json import json_numbers_fixed

DELIMITERS = b"()<>[]{}/%"
WHITE = b" \t\r\n\f\0"


def rounded(data):
    """The content with each number token written as its 16.16 value;
    strings, names, comments and inline image data are copied as they are."""
    out, i, n = bytearray(), 0, len(data)
    brackets = 0  # open [: TJ numbers are summed past the 16.16 range
    while i < n:
        c = data[i:i + 1]
        if c == b"(":
            depth, j = 0, i
            while j < n:
                d = data[j:j + 1]
                if d == b"\\":
                    j += 2
                    continue
                depth += 1 if d == b"(" else -1 if d == b")" else 0
                j += 1
                if depth == 0:
                    break
            out += data[i:j]
            i = j
        elif c == b"%":
            j = i
            while j < n and data[j:j + 1] not in (b"\r", b"\n"):
                j += 1
            out += data[i:j]
            i = j
        elif data[i] in WHITE or c in (b">", b"[", b"]", b"{", b"}"):
            brackets += 1 if c == b"[" else -1 if c == b"]" and brackets else 0
            out += c
            i += 1
        elif c == b"<":
            if data[i + 1:i + 2] == b"<":
                out += b"<<"
                i += 2
            else:
                j = data.find(b">", i)
                j = n if j < 0 else j + 1
                out += data[i:j]
                i = j
        else:
            j = i + 1 if c == b"/" else i
            while j < n and data[j] not in WHITE and data[j:j + 1] not in DELIMITERS:
                j += 1
            j = max(j, i + 1)
            token = data[i:j]
            if re.fullmatch(rb"[+-]?(\d+\.?\d*|\.\d+)", token):
                value = round(float(token) * 65536) / 65536
                if not brackets:
                    value = max(min(value, 32767.99998), -32768)
                text = ("%.6f" % value).rstrip("0").rstrip(".")
                out += text.encode() if text not in ("", "-0") else b"0"
            else:
                out += token
            i = j
            if token == b"ID":
                # Inline image data runs to the EI that white space bounds.
                m = re.compile(rb"[\0\t\n\f\r ]EI(?=[\0\t\n\f\r /\[<(%]|$)").search(data, i + 1)
                j = m.start() if m else n
                out += data[i:j]
                i = j
    return bytes(out)


def decoded_streams(pdf, numbers):
    """{number: decoded data} of the streams, read by one qpdf run."""
    found = {}
    numbers = sorted(set(numbers))
    for at in range(0, len(numbers), 2000):
        part = numbers[at:at + 2000]
        command = ["qpdf", "--json=2", "--json-key=qpdf", "--json-stream-data=inline", "--decode-level=generalized"]
        command += ["--json-object=%d" % n for n in part] + [pdf]
        text = subprocess.run(command, capture_output=True, check=True).stdout.decode("utf-8", "replace")
        objects = json.loads(json_numbers_fixed(text))["qpdf"][1]
        for n in part:
            stream = objects.get("obj:%d 0 R" % n, {}).get("stream", {})
            found[n] = base64.b64decode(stream.get("data", ""))
    return found


def update(streams):
    body = [{"jsonversion": 2}]
    objects = {}
    for number, data in streams.items():
        objects["obj:%d 0 R" % number] = {"stream": {"data": base64.b64encode(data).decode(), "dict": {}}}
    body.append(objects)
    return {"qpdf": body}


def main():
    listing, directory, pdf, ours_path, rounded_path = sys.argv[1:6]
    every = int(sys.argv[6]) if len(sys.argv) > 6 else 1
    ours, theirs, pages = {}, {}, []
    for line in open(listing):
        t = line.split()
        if len(t) < 3 or t[0] != "page" or t[2] != "contents":
            continue
        numbers = [int(x) for x in t[3:]]
        if not numbers:
            continue
        page = int(t[1])
        if page % every:
            continue
        print(page)
        pages.append((page, numbers))
    data = decoded_streams(pdf, [n for _, numbers in pages for n in numbers])
    for page, numbers in pages:
        ours[numbers[0]] = open("%s/page-%d.content" % (directory, page), "rb").read()
        theirs[numbers[0]] = rounded(b"\n".join(data[n] for n in numbers))
        for other in numbers[1:]:
            ours[other] = b""
            theirs[other] = b""
    json.dump(update(ours), open(ours_path, "w"))
    json.dump(update(theirs), open(rounded_path, "w"))


if __name__ == "__main__":
    main()
