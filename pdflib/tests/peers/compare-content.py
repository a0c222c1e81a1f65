#!/usr/bin/env python3
"""Compares pdfcontent-dump --resources with pdffonts, mutool trace and
pdfimages on one file.
usage: compare-content.py OURS PDFFONTS TRACE IMAGELIST IMAGEDIR OURIMAGES"""
import os
import re
import sys


def fields_of(line):
    t = line.split()
    return t[0], t[1], t


def ours(path):
    fonts, images, spaces = {}, {}, []
    for line in open(path, encoding="latin-1"):
        line = line.rstrip("\n")
        if not line or line.startswith("page") or line.startswith("pages"):
            continue
        kind, number, t = fields_of(line)
        if kind == "font":
            if "error" in t:
                fonts[number] = {"error": line}
                continue
            f = {"name": t[3], "subtype": t[5], "descendant": t[7], "encoding": t[9]}
            w = t.index("widths")
            f["widths"] = None if t[w + 1] == "-" else [int(x) for x in t[w + 1:w + 257]]
            f["differences"] = line.split(" differences", 1)[1].split()
            fonts[number] = f
        elif kind == "image":
            if "error" in t:
                images[number] = {"error": line}
                continue
            v = {t[i]: t[i + 1] for i in range(2, len(t) - 1, 2) if t[i] != "names"}
            images[number] = v
        elif kind == "colorspace":
            spaces.append(t)
    return fonts, images, spaces


def pdffonts(path):
    result = {}
    for line in open(path, encoding="latin-1").read().splitlines()[2:]:
        t = line.split()
        if len(t) >= 8:
            result[t[-2]] = {"name": t[0], "type": " ".join(t[1:-6])}
    return result


def family(f):
    if f["subtype"] == "Type0":
        return "CID TrueType" if f["descendant"] == "CIDFontType2" else "CID Type 0"
    return {"Type1": "Type 1", "MMType1": "Type 1", "TrueType": "TrueType", "Type3": "Type 3"}.get(f["subtype"], "?")


def differences_codes(items):
    codes, code = {}, 0
    for item in items:
        if item.isdigit():
            code = int(item)
        else:
            codes.setdefault(item, code)
            code += 1
    return codes


def trace_widths(path, fonts, problems):
    """Checks each glyph of fonts by name that mutool shows, once per
    (font, glyph)."""
    by_name = {}
    for number, f in fonts.items():
        if "error" in f or f["widths"] is None:
            continue
        if f["encoding"] == "WinAnsiEncoding" or (f["encoding"] == "dict" and f["differences"]):
            by_name.setdefault(f["name"].split("+", 1)[-1], []).append(number)
    checked, seen = 0, set()
    current = None
    span = re.compile(r'<span font="([^"]*)"')
    glyph = re.compile(r'<g unicode="([^"]*)" glyph="([^"]*)" x="[^"]*" y="[^"]*" adv="([^"]*)"')
    for line in open(path, encoding="utf-8", errors="replace"):
        m = span.search(line)
        if m:
            name = m.group(1).split("+", 1)[-1]
            numbers = by_name.get(name, [])
            current = numbers[0] if len(numbers) == 1 else None
            continue
        if current is None:
            continue
        m = glyph.search(line)
        if not m or (current, m.group(2)) in seen:
            continue
        seen.add((current, m.group(2)))
        f = fonts[current]
        code = None
        if f["encoding"] == "dict":
            code = differences_codes(f["differences"]).get(m.group(2))
        else:
            text = m.group(1).replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"')
            try:
                encoded = text.encode("cp1252")
                code = encoded[0] if len(encoded) == 1 else None
            except UnicodeEncodeError:
                code = None
        if code is None:
            continue
        want = round(1000 * float(m.group(3)))
        if f["widths"][code] != want:
            problems.append("font %s (%s) glyph %s code %d: width %d, mutool %d"
                            % (current, f["name"], m.group(2), code, f["widths"][code], want))
        checked += 1
    return checked


def read_pnm(path):
    data = open(path, "rb").read()
    tokens, at = [], 0
    while len(tokens) < (3 if data[:2] == b"P4" else 4):
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            while data[at:at + 1] not in (b"\n", b""):
                at += 1
            continue
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        tokens.append(data[start:at])
    return tokens[0], int(tokens[1]), int(tokens[2]), data[at + 1:]


def our_pixels(v, raw, lut):
    """Our samples as pdfimages writes them: 8-bit, 1-bit inverted in a
    PBM, Indexed through the lookup."""
    w, h, bpc, n = int(v["width"]), int(v["height"]), int(v["bpc"]), int(v["components"])
    row = (n * bpc * w + 7) // 8
    out = bytearray()
    if bpc == 1 and n == 1 and lut is None:
        return bytes(b ^ 0xFF for b in raw), "P4"
    comps = n
    for y in range(h):
        r = raw[y * row:(y + 1) * row]
        for i in range(w * n):
            if bpc == 8:
                s = r[i]
            elif bpc == 16:
                s = r[2 * i]
            else:
                bit = i * bpc
                s = (r[bit // 8] >> (8 - bpc - bit % 8)) & ((1 << bpc) - 1)
                if lut is None:
                    s = s * 255 // ((1 << bpc) - 1)
            if lut is not None:
                comps = int(v["lookup"])
                out += lut[s * comps:(s + 1) * comps].ljust(comps, b"\0")
            else:
                out.append(s)
    return bytes(out), ("P6" if comps == 3 else "P5")


def images_check(listing, folder, mine, imagedir, problems):
    entries = [l.split() for l in open(listing).read().splitlines()[2:] if l.strip()]
    compared, done = 0, set()
    for index, t in enumerate(entries):
        if len(t) < 12 or t[2] != "image" or not t[10].isdigit() or t[10] == "0":
            continue
        number = t[10]
        v = mine.get(number)
        if v is None:
            problems.append("image %s (page %s): not among ours" % (number, t[0]))
            continue
        if "error" in v:
            problems.append("image %s: %s" % (number, v["error"]))
            continue
        if (v["width"], v["height"], v["bpc"]) != (t[3], t[4], t[7]) or (
                v["lookup"] == "-" and v["components"] != t[6]):
            problems.append("image %s: %sx%s bpc %s comps %s, pdfimages %s" % (number, v["width"], v["height"], v["bpc"],
                                                                            v["components"], " ".join(t[3:8])))
            continue
        if number in done or t[8] not in ("image", "jpeg") or t[5] not in ("gray", "rgb", "index"):
            continue
        done.add(number)
        files = [f for f in os.listdir(folder) if f.startswith("img-%03d." % int(t[1]))]
        if not files:
            continue
        magic, w, h, theirs = read_pnm(os.path.join(folder, files[0]))
        raw = open(os.path.join(imagedir, "image-%s.raw" % number), "rb").read()
        lutpath = os.path.join(imagedir, "image-%s.lut" % number)
        lut = open(lutpath, "rb").read() if os.path.exists(lutpath) else None
        pixels, kind = our_pixels(v, raw, lut)
        if kind == "P5" and magic == b"P6":
            # pdfimages writes some grey images as RGB.
            pixels, kind = bytes(b for b in pixels for _ in range(3)), "P6"
        if magic.decode() != kind or len(pixels) != len(theirs):
            problems.append("image %s: %s of %d bytes, pdfimages %s of %d" % (number, kind, len(pixels), magic.decode(), len(theirs)))
            continue
        if t[8] == "image":
            if pixels != theirs:
                problems.append("image %s: samples differ" % number)
        else:
            diffs = [abs(a - b) for a, b in zip(pixels, theirs)]
            limit = 1 if kind == "P5" else 3
            if diffs and (max(diffs) > limit or sum(diffs) / len(diffs) > 0.1):
                problems.append("image %s: DCT samples off by %d (mean %.3f)" % (number, max(diffs), sum(diffs) / len(diffs)))
        compared += 1
    return compared


def main():
    mine_fonts, mine_images, spaces = ours(sys.argv[1])
    peer_fonts = pdffonts(sys.argv[2])
    problems = []
    for number, f in sorted(mine_fonts.items()):
        peer = peer_fonts.get(number)
        if peer is None:
            problems.append("font %s: not in pdffonts" % number)
            continue
        if "error" in f:
            problems.append(f["error"])
            continue
        expected = "[none]" if f["subtype"] == "Type3" else f["name"]
        if peer["name"] != expected and peer["name"].split("+", 1)[-1] != expected:
            problems.append("font %s: name %s, pdffonts %s" % (number, expected, peer["name"]))
        if not peer["type"].startswith(family(f)):
            problems.append("font %s: type %s, pdffonts %s" % (number, family(f), peer["type"]))
    widths = trace_widths(sys.argv[3], mine_fonts, problems)
    compared = images_check(sys.argv[4], sys.argv[5], mine_images, sys.argv[6], problems)
    for t in spaces:
        if "error" in t:
            problems.append(" ".join(t))
    for p in problems[:40]:
        print(p)
    print("%d fonts, %d glyph widths, %d images compared, %d colour spaces" % (len(mine_fonts), widths, compared, len(spaces)))
    return 1 if problems else 0


sys.exit(main())
