#!/usr/bin/env python3
"""Writes the text checks' pages into a folder, one PDF per page, and prints
their names: each of the standard 14 fonts, WinAnsi and MacRoman over every
code they name, a Differences array, a Type 3 font of squares, the render
modes, text as a clip (one run and several), spacings and scaling, turned
text and a rotated page."""
import importlib.util
import os
import sys

# One page and its objects written as a classic PDF file: the trace check's writer.
_spec = importlib.util.spec_from_file_location(
    "trace_pages", os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../curveimport/tests/make-trace-pages.py"))
_trace_pages = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_trace_pages)


def document(page_keys, resources, content, objects):
    """objects: the page's further objects as bodies; "@N" refers to the Nth
    (counted from 0) of them, in the resources and in the objects."""
    first = 6  # after the catalog, the page tree, the page, its content and its resources

    def resolve(text):
        for i in range(len(objects) - 1, -1, -1):
            text = text.replace(b"@%d" % i, b"%d 0 R" % (first + i))
        return text

    return lambda path: _trace_pages.write_pdf(path, page_keys, content, resolve(resources),
                                               [resolve(o) for o in objects])


def literal(data):
    """A PDF string of any bytes."""
    return b"(" + b"".join(b"\\%03o" % c if c < 32 or c > 126 or c in b"()\\" else bytes([c]) for c in data) + b")"


def simple_font(base, encoding=b""):
    return b"<< /Type /Font /Subtype /Type1 /BaseFont /" + base + encoding + b" >>"


MEDIA = b"/MediaBox [0 0 612 792]"
FONT_F1 = b"/Font << /F1 @0 >>"
STANDARD_14 = [b"Times-Roman", b"Times-Bold", b"Times-Italic", b"Times-BoldItalic", b"Helvetica",
               b"Helvetica-Bold", b"Helvetica-Oblique", b"Helvetica-BoldOblique", b"Courier", b"Courier-Bold",
               b"Courier-Oblique", b"Courier-BoldOblique", b"Symbol", b"ZapfDingbats"]
pages = {}

# Each font on a line of its own, in its built-in encoding.
lines, fonts = [], []
for i, base in enumerate(STANDARD_14):
    lines.append(b"BT /F%d 20 Tf 40 %d Td (Hello, fonts 014 %s) Tj ET" % (i, 740 - 50 * i, base[:6]))
    fonts.append(b"/F%d @%d" % (i, i))
pages["standard-14"] = document(MEDIA, b"/Font << " + b" ".join(fonts) + b" >>", b"\n".join(lines),
                                [simple_font(b) for b in STANDARD_14])


def code_table(codes):
    """The codes, 16 to a line."""
    rows = []
    for row, start in enumerate(range(0, len(codes), 16)):
        rows.append(b"BT /F1 22 Tf 40 %d Td " % (740 - 48 * row) + literal(bytes(codes[start:start + 16])) + b" Tj ET")
    return b"\n".join(rows)


# WinAnsi as the page reader's table names it: Euro, Zcaron, zcaron and the
# bullets some readers give unused codes are not among its glyph names.
WINANSI_UNNAMED = {0x80, 0x81, 0x8D, 0x8E, 0x8F, 0x90, 0x9D, 0x9E}
for name, base, encoding, codes in (
        ("winansi", b"Helvetica", b"/WinAnsiEncoding", [c for c in range(32, 256) if c not in WINANSI_UNNAMED]),
        ("macroman", b"Times-Roman", b"/MacRomanEncoding", list(range(32, 256)))):
    pages[name] = document(MEDIA, FONT_F1, code_table(codes), [simple_font(base, b" /Encoding " + encoding)])

differences = b"<< /Type /Encoding /Differences [65 /eacute /ccedilla /Aring 97 /bullet /section 120 /yen] >>"
pages["differences"] = document(
    MEDIA, b"/Font << /F1 @0 /F2 @1 >>",
    b"BT /F1 36 Tf 40 700 Td (ABCD abcd xyz) Tj 0 -60 Td /F2 36 Tf (ABCD abcd xyz) Tj ET",
    [simple_font(b"Helvetica", b" /Encoding " + differences), simple_font(b"Times-Roman", b" /Encoding " + differences)])

# Type 3: square glyphs of two sizes, filled by their procedures; shown
# plain and through a turned, scaled text matrix.
square = b"1000 0 0 0 1000 1000 d1 100 100 800 800 re f"
small = b"600 0 0 0 600 600 d1 100 100 400 400 re f"
pages["type3"] = document(
    MEDIA, b"/Font << /T3 @0 >>",
    b"0.8 0.1 0.1 rg BT /T3 40 Tf 40 650 Td (ababba) Tj ET 0 0 0.8 rg BT 30 10 -10 30 100 300 Tm /T3 1 Tf (abab) Tj ET",
    [b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
     b"/CharProcs << /square @1 /small @2 >> /Encoding << /Type /Encoding /Differences [97 /square /small] >> "
     b"/FirstChar 97 /LastChar 98 /Widths [1000 600] >>",
     b"<< /Length %d >>\nstream\n" % len(square) + square + b"\nendstream",
     b"<< /Length %d >>\nstream\n" % len(small) + small + b"\nendstream"])

pages["render-modes"] = document(
    MEDIA, FONT_F1,
    b"0.1 0.5 0.9 rg 0.9 0.2 0.1 RG 1.5 w BT /F1 60 Tf 40 680 Td (Fill 0) Tj 0 -100 Td 1 Tr (Stroke 1) Tj "
    b"0 -100 Td 2 Tr (Both 2) Tj 0 -100 Td 3 Tr (Unseen 3) Tj 0 -100 Td 0 Tr 4 w [6 3] 0 d 1 Tr (Dash) Tj ET",
    [simple_font(b"Helvetica-Bold", b" /Encoding /WinAnsiEncoding")])

# Text as a clip: one run (mode 7), several runs in one BT, fill and clip
# (mode 4) and stroke and clip (mode 5); each clip then takes a fill.
pages["clip-text"] = document(
    MEDIA, FONT_F1,
    b"q BT /F1 90 Tf 7 Tr 40 650 Td (Clip) Tj ET 0.9 0.5 0 rg 30 630 400 100 re f Q "
    b"q BT /F1 80 Tf 7 Tr 40 480 Td (Two) Tj 200 0 Td (Runs) Tj ET 0 0.5 0.2 rg 0 450 612 120 re f Q "
    b"q 0 0 1 rg BT /F1 70 Tf 4 Tr 40 330 Td (Fill) Tj ET 1 0 0 rg 40 340 100 20 re f Q "
    b"q 1 0 0 RG 2 w BT /F1 70 Tf 5 Tr 40 200 Td (Edge) Tj ET 0 0.6 0 rg 40 200 300 30 re f Q",
    [simple_font(b"Times-Bold", b" /Encoding /WinAnsiEncoding")])

pages["spacing"] = document(
    MEDIA, FONT_F1,
    b"BT /F1 24 Tf 40 700 Td (no spacing at all) Tj 0 -50 Td 3 Tc (character spacing) Tj "
    b"0 -50 Td 0 Tc 12 Tw (word spacing here) Tj 0 -50 Td 2 Tc 8 Tw 150 Tz (both and scaled) Tj "
    b"0 -50 Td 0 Tc 0 Tw 100 Tz 6 Ts (rise) Tj 0 Ts ( down) Tj "
    b"0 -60 Td [(Kern) 400 (ed) -300 ( TJ array)] TJ ET",
    [simple_font(b"Times-Roman", b" /Encoding /WinAnsiEncoding")])

pages["turned"] = document(
    MEDIA, FONT_F1,
    b"BT /F1 30 Tf 0.866 0.5 -0.5 0.866 100 200 Tm (Turned thirty) Tj 0 1 -1 0 500 100 Tm (Quarter turn) Tj "
    b"1 0 0.3 1 100 600 Tm (Slanted text) Tj -1 0 0 -1 500 750 Tm (Upside down) Tj ET "
    b"q 0.5 0 0 2 300 300 cm BT /F1 20 Tf 0 0 Td (Squeezed by cm) Tj ET Q",
    [simple_font(b"Helvetica", b" /Encoding /WinAnsiEncoding")])

for rotate in (90, 270):
    pages["rotate-%d" % rotate] = document(
        MEDIA + b" /CropBox [20 30 560 740] /Rotate %d" % rotate, FONT_F1,
        b"BT /F1 28 Tf 60 650 Td (A rotated page) Tj 0 -60 Td 2 Tc (with spacing) Tj ET "
        b"q BT /F1 60 Tf 7 Tr 60 400 Td (Clip) Tj ET 0.2 0.3 0.9 rg 50 380 300 80 re f Q",
        [simple_font(b"Courier-Bold", b" /Encoding /WinAnsiEncoding")])

folder = sys.argv[1]
for name, write in pages.items():
    write("%s/%s.pdf" % (folder, name))
    print(name)
