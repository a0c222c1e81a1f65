#!/usr/bin/env python3
"""Generated pages with one glyph per Tj, a page for each standard font and
encoding (WinAnsi, MacRoman, Standard and a Differences encoding for the
Latin fonts; Symbol and ZapfDingbats by their own): the word boxes of
pdftotext -bbox, from poppler's own metrics, against our integer widths
times the size, within 0.03 pt, for every code the encoding names a glyph
(poppler's MacRoman also names the Mac symbols the format's table leaves
out: those codes take the built-in encoding's glyphs here).
usage: glyph-words.py PDFDOC_DUMP WORK_FOLDER ENCODING_FOLDER"""
import html
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from standard_fonts import glyph_names, load_encodings  # noqa: E402

SIZE = 10
LEFT, TOP, COLUMN, ROW = 20, 40, 36, 44
LATIN = ["Courier", "Courier-Oblique", "Courier-Bold", "Courier-BoldOblique",
         "Helvetica", "Helvetica-Oblique", "Helvetica-Bold", "Helvetica-BoldOblique",
         "Times-Roman", "Times-Italic", "Times-Bold", "Times-BoldItalic"]
DIFFERENCES = [65, "/germandbls", "/ae", "/oe", "/Lslash", 97, "/Euro", "/bullet", "/fi", "/fl", 200, "/ogonek", "/caron"]
# Each Latin page's Encoding value, and its base and Differences as names.
ENCODINGS = {
    "WinAnsi": ("/WinAnsiEncoding", "/WinAnsiEncoding", []),
    "MacRoman": ("/MacRomanEncoding", "/MacRomanEncoding", []),
    "Standard": (None, None, []),
    "Differences": ("<< /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [%s] >>" %
                    " ".join(str(d) for d in DIFFERENCES), "/WinAnsiEncoding", DIFFERENCES),
}
# Glyphs poppler's own metrics lack, by font and code; and by font and glyph
# where urw-base35's face is wider than poppler's (Nimbus Sans' fraction, 278
# against 167).
LEFT_OUT = {("Symbol", 160)} | {("ZapfDingbats", code) for code in range(128, 142)}
LEFT_OUT_GLYPHS = {(face, "fraction") for face in ("Helvetica", "Helvetica-Oblique", "Helvetica-Bold",
                                                   "Helvetica-BoldOblique")}
# Codes of each page: 33 to 255 in a 16-column grid.
CODES = list(range(33, 256))


def grid(index):
    return LEFT + COLUMN * (index % 16), TOP + ROW * (index // 16)


def pages():
    for font in LATIN:
        for name, encoding in ENCODINGS.items():
            yield font, name, encoding
    yield "Symbol", "builtin", (None, None, [])
    yield "ZapfDingbats", "builtin", (None, None, [])


def write_pdf(path, layout):
    objects = []

    def add(body):
        objects.append(body)
        return len(objects)

    catalog = add(None)
    tree = add(None)
    kids, fonts = [], []
    for font, _, encoding in layout:
        entry = "/Encoding %s " % encoding[0] if encoding[0] else ""
        fonts.append(add(b"<< /Type /Font /Subtype /Type1 /BaseFont /%s %s>>" % (font.encode(), entry.encode())))
        ops = ["BT /F1 %d Tf" % SIZE]
        for i, code in enumerate(CODES):
            x, y = grid(i)
            ops.append("1 0 0 1 %d %d Tm <%02X> Tj" % (x, 792 - y, code))
        ops.append("ET")
        content = "\n".join(ops).encode()
        stream = add(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content))
        kids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] "
                        b"/Resources << /Font << /F1 %d 0 R >> >> /Contents %d 0 R >>" % (tree, fonts[-1], stream)))
    objects[catalog - 1] = b"<< /Type /Catalog /Pages %d 0 R >>" % tree
    objects[tree - 1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
        b" ".join(b"%d 0 R" % k for k in kids), len(kids))
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, catalog, xref)
    open(path, "wb").write(out)
    return fonts


def our_widths(dump, path):
    result = subprocess.run([dump, "--fonts", path], capture_output=True, text=True, check=True)
    widths = {}
    for line in result.stdout.splitlines():
        fields = line.split()
        if fields and fields[0] == "font" and "widths" in fields:
            at = fields.index("widths")
            widths[int(fields[1])] = [int(w) for w in fields[at + 1:at + 257]]
    return widths


def peer_words(path, out):
    subprocess.run(["pdftotext", "-bbox", path, out], check=True, capture_output=True)
    pages, words = [], None
    pattern = re.compile(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*)</word>')
    for line in open(out, encoding="utf-8"):
        if "<page " in line:
            words = []
            pages.append(words)
        m = pattern.search(line)
        if m and words is not None:
            words.append(tuple(float(v) for v in m.groups()[:4]) + (html.unescape(m.group(5)),))
    return pages


def main():
    dump, work = sys.argv[1], sys.argv[2]
    encodings = load_encodings(sys.argv[3])
    layout = list(pages())
    pdf = os.path.join(work, "glyphs.pdf")
    fonts = write_pdf(pdf, layout)
    ours = our_widths(dump, pdf)
    theirs = peer_words(pdf, os.path.join(work, "glyphs.html"))
    problems, compared = [], 0
    for (font, encoding, value), number, words in zip(layout, fonts, theirs):
        names = glyph_names(encodings, font, value[1], value[2])
        mine = ours.get(number)
        if mine is None:
            problems.append("%s %s: no widths from pdfdoc-dump" % (font, encoding))
            continue
        seen = 0
        for x_min, y_min, x_max, y_max, text in words:
            column = round((x_min - LEFT) / COLUMN)
            row = min(range(16), key=lambda r: abs(TOP + ROW * r - y_max))
            index = row * 16 + column
            if not 0 <= index < len(CODES) or abs(x_min - grid(index)[0]) > 0.01:
                problems.append("%s %s: a word at %.2f %.2f off the grid" % (font, encoding, x_min, y_max))
                continue
            code = CODES[index]
            if (font, code) in LEFT_OUT or names[code] is None or (font, names[code]) in LEFT_OUT_GLYPHS:
                continue
            seen += 1
            expected = mine[code] * SIZE / 1000.0
            if abs((x_max - x_min) - expected) > 0.03 + 1e-9:
                problems.append("%s %s code %d (%s): %.3f pt, pdftotext %.3f" %
                                (font, encoding, code, text, expected, x_max - x_min))
        # Every page must show most of its glyphs, or the check says nothing.
        if seen < 90:
            problems.append("%s %s: only %d words" % (font, encoding, seen))
        compared += seen
    for p in problems[:40]:
        print(p)
    print("%d glyphs on %d pages, %d differences" % (compared, len(layout), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
