#!/usr/bin/env python3
"""Compares pdfdoc-dump --fonts lines with pdffonts' table, each font object
of the pages' resources. usage: compare-fonts.py OURS PDFFONTS"""
import sys

# No encoding (0xFFFF): the font program's own.
ENCODINGS = {0: "MacRoman", 1: "MacExpert", 2: "WinAnsi", 3: "Standard", 4: "PDFDoc", 0xFFFF: "Builtin"}


def ours(path):
    fonts = {}
    for line in open(path, encoding="latin-1"):
        fields = line.split()
        if not fields or fields[0] != "font" or fields[1] == "d":
            continue
        if "error" in fields:
            fonts[int(fields[1])] = {"error": line.strip()}
            continue
        value = {fields[i]: fields[i + 1] for i in range(2, 30) if i + 1 < len(fields)}
        fonts[int(fields[1])] = value
    return fonts


def theirs(path):
    fonts = {}
    lines = open(path, encoding="latin-1").read().splitlines()[2:]
    for line in lines:
        t = line.split()
        if len(t) < 8:
            continue
        fonts[int(t[-2])] = {"name": t[0], "type": " ".join(t[1:-6]), "encoding": t[-6], "emb": t[-5]}
    return fonts


def type_family(subtype, descendant):
    if subtype == "Type0":
        return "CID TrueType" if descendant == "CIDFontType2" else "CID Type 0"
    return {"Type1": "Type 1", "MMType1": "Type 1", "TrueType": "TrueType", "Type3": "Type 3"}.get(subtype, "?")


def main():
    a, b = ours(sys.argv[1]), theirs(sys.argv[2])
    problems = []
    # pdffonts also lists the fonts of forms and annotations; we print the
    # pages' own, each of which it must list.
    for number, mine in sorted(a.items()):
        peer = b.get(number)
        if peer is None:
            problems.append("%d: not in pdffonts" % number)
            continue
        if "error" in mine:
            problems.append("%d: %s" % (number, mine["error"]))
            continue
        if peer["name"] != "[none]" and mine["name"] != peer["name"]:
            problems.append("%d: name %s, pdffonts %s" % (number, mine["name"], peer["name"]))
        family = type_family(mine["subtype"], mine["descendant"])
        if not peer["type"].startswith(family):
            problems.append("%d: type %s, pdffonts %s" % (number, family, peer["type"]))
        index = int(mine["encoding"])
        words = ENCODINGS.get(index, "Custom")
        if mine["subtype"] == "Type0":
            words = None  # the CMap's name: not in the record
        # pdffonts names the symbolic fonts' built-in encodings after them.
        if index == 0xFFFF and mine["name"] in ("Symbol", "ZapfDingbats"):
            words = mine["name"]
        if words and peer["encoding"] != words and not (index == 3 and peer["encoding"] == "Builtin"):
            problems.append("%d: encoding %s (%d), pdffonts %s" % (number, words, index, peer["encoding"]))
        embedded = "yes" if mine["subtype"] == "Type3" or mine["embedded"] == "1" else "no"
        if embedded != peer["emb"]:
            problems.append("%d: embedded %s, pdffonts %s" % (number, embedded, peer["emb"]))
    for p in problems:
        print(p)
    print("%d fonts of %d" % (len(a), len(b)))
    return 1 if problems else 0


sys.exit(main())
