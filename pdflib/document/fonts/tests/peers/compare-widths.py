#!/usr/bin/env python3
"""Checks the integer widths pdfdoc-dump --fonts prints against independent
sources, for every simple font of the pages' resources:
  - a font with Widths: qpdf's numbers from FirstChar to LastChar, a real
    one to the nearest unit (a WinAnsi or MacRoman pair of spaces or
    hyphens evened by the reader, whose two widths differ in the file, is
    left out);
  - an unembedded standard font without Widths: for every code its encoding
    names (the base encoding, or the font's own, with Differences), the
    urw-base35 AFM width of that glyph.
usage: compare-widths.py OURS QPDF_JSON AFM_FOLDER ENCODING_FOLDER"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../../../tests/peers"))
sys.path.insert(0, HERE)
from qpdf_json import json_numbers_fixed  # noqa: E402
from standard_fonts import AFM_OF, afm_widths, glyph_names, load_encodings  # noqa: E402

EVENED = {"/WinAnsiEncoding": ((32, 160), (45, 173)), "/MacRomanEncoding": ((32, 202),)}


def ours(path):
    fonts = {}
    for line in open(path, encoding="latin-1"):
        fields = line.split()
        if len(fields) < 3 or fields[0] != "font" or "widths" not in fields or fields[-1] == "-":
            continue
        at = fields.index("widths")
        fonts[int(fields[1])] = {"name": fields[3], "widths": [int(w) for w in fields[at + 1:at + 257]]}
    return fonts


def objects(path):
    document = json.loads(json_numbers_fixed(open(path, encoding="utf-8").read()))
    found = {}
    for key, entry in document["qpdf"][1].items():
        if key.startswith("obj:") and isinstance(entry, dict) and "value" in entry:
            found[key[4:]] = entry["value"]
    return found


def resolve(table, value):
    if isinstance(value, str) and value.endswith(" R"):
        return table.get(value)
    return value


def rounded(number):
    number = float(number)
    return int(number + 0.5) if number >= 0 else -int(-number + 0.5)


def main():
    mine = ours(sys.argv[1])
    table = objects(sys.argv[2])
    encodings = load_encodings(sys.argv[4])
    afms = {}
    problems, checked = [], {"Widths": 0, "AFM": 0}
    for number, font in sorted(mine.items()):
        d = table.get("%d 0 R" % number)
        if not isinstance(d, dict) or d.get("/Subtype") not in ("/Type1", "/TrueType", "/MMType1"):
            continue
        widths = resolve(table, d.get("/Widths"))
        encoding = resolve(table, d.get("/Encoding"))
        base, differences = None, []
        if isinstance(encoding, str):
            base = encoding
        elif isinstance(encoding, dict):
            base = encoding.get("/BaseEncoding")
            differences = resolve(table, encoding.get("/Differences")) or []
        if isinstance(widths, list):
            first = int(resolve(table, d.get("/FirstChar", 0)))
            skip = set()
            for a, b in EVENED.get(base, ()):
                inside = [c for c in (a, b) if first <= c < first + len(widths)]
                values = {rounded(resolve(table, widths[c - first])) for c in inside}
                if len(inside) < 2 or len(values) > 1:
                    skip.update((a, b))
            for i, w in enumerate(widths):
                code = first + i
                if code > 255 or code in skip:
                    continue
                value = float(resolve(table, w))
                # A real width passes through 16.16 thousandths of an em,
                # which can move a half unit either way.
                limit = 0 if value == int(value) else 0.52
                if abs(font["widths"][code] - value) > limit:
                    problems.append("%d %s code %d: %d, qpdf %g" % (number, font["name"], code,
                                                                   font["widths"][code], value))
            checked["Widths"] += 1
            continue
        name = str(d.get("/BaseFont", ""))[1:]
        descriptor = resolve(table, d.get("/FontDescriptor"))
        if name not in AFM_OF or (isinstance(descriptor, dict) and any(
                k in descriptor for k in ("/FontFile", "/FontFile2", "/FontFile3"))):
            continue
        if name not in afms:
            afms[name] = afm_widths(os.path.join(sys.argv[3], AFM_OF[name] + ".afm"))
        names = glyph_names(encodings, name, base, differences, lambda v: resolve(table, v))
        for code, glyph in enumerate(names):
            if glyph is None or glyph not in afms[name]:
                continue
            if font["widths"][code] != afms[name][glyph]:
                problems.append("%d %s code %d (%s): %d, AFM %d" % (number, name, code, glyph,
                                                                     font["widths"][code], afms[name][glyph]))
        checked["AFM"] += 1
    for p in problems[:40]:
        print(p)
    print("%d fonts by Widths, %d standard fonts by their AFMs, %d differences" %
          (checked["Widths"], checked["AFM"], len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
