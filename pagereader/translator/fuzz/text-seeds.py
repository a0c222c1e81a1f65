#!/usr/bin/env python3
"""Writes the parser fuzz target's text seeds into corpus/parser: standard
fonts over WinAnsi, MacRoman and Differences with every render mode, a
composite font, Type 3 glyphs placed both ways, clip text of one and of
several runs on a turned page, and an embedded program. The pages are made
by the render checks' document writer (tests/peers/make-pages.py)."""
import contextlib
import importlib.util
import io
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def load_writer():
    """The render checks' writer; loading it writes its own pages, which go
    to a scratch folder."""
    found = importlib.util.spec_from_file_location("pages", os.path.join(HERE, "..", "tests", "peers", "make-pages.py"))
    module = importlib.util.module_from_spec(found)
    argv = sys.argv
    with tempfile.TemporaryDirectory() as scratch, contextlib.redirect_stdout(io.StringIO()):
        sys.argv = ["make-pages.py", scratch]
        try:
            found.loader.exec_module(module)
        finally:
            sys.argv = argv
    return module


pages = load_writer()
document, stream = pages.document, pages.stream

MEDIA = b"/MediaBox [0 0 612 792]"


def font(name, base, extra=b""):
    return b"/" + name + b" << /Type /Font /Subtype /Type1 /BaseFont /" + base + b" " + extra + b" >>"


seeds = {
    "text-standard.pdf": document(
        MEDIA + b" /Resources << /Font << " + font(b"W", b"Helvetica", b"/Encoding /WinAnsiEncoding") +
        font(b"M", b"Times-Roman", b"/Encoding /MacRomanEncoding") +
        font(b"D", b"Courier", b"/Encoding << /Differences [32 /space /a 40 /b 200 /quoteright] >>") + b" >> >>",
        b"BT /W 12 Tf 2 Tc 1 Tw 72 700 Td (Hello \x92world\x85) Tj 1 Tr (one) Tj 2 Tr (two) Tj 3 Tr (three) Tj ET "
        b"BT 0 Tr /M 0.3 Tf 72 650 Td (tiny \xd5) Tj /D 20 Tf [(a) -250 (\x20\x21\\()] TJ ET", []),
    "text-type0.pdf": document(
        MEDIA + b" /Resources << /Font << /K @0 /I @1 >> >>",
        b"BT /K 12 Tf 72 700 Td <8140824f> Tj /I 12 Tf <00010002> Tj ET",
        [b"<< /Type /Font /Subtype /Type0 /BaseFont /Gothic-83pv-RKSJ-H /Encoding /83pv-RKSJ-H "
         b"/DescendantFonts [@2] >>",
         b"<< /Type /Font /Subtype /Type0 /BaseFont /Gothic /Encoding /Identity-H /DescendantFonts [@2] >>",
         b"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Gothic-83pv-RKSJ-H /CIDSystemInfo << /Registry (Adobe) "
         b"/Ordering (Japan1) /Supplement 2 >> /FontDescriptor << /Type /FontDescriptor /Flags 4 "
         b"/FontBBox [0 -120 1000 880] /CapHeight -700 /StemV 80 >> >>"]),
    # The render checks' Type 3 page, turned.
    "text-type3.pdf": pages.pages["type3-90"],
    "text-clip.pdf": document(
        MEDIA + b" /Rotate 90 /Resources << /Font << " + font(b"H", b"Helvetica-Bold") + font(b"C", b"Courier") +
        b" >> >>",
        b"q BT 7 Tr /H 48 Tf 72 600 Td (Clip) Tj ET 0 0 1 rg 0 0 612 792 re f Q "
        b"q BT 5 Tr /H 48 Tf 72 400 Td (Tw) Tj /C 48 Tf (o) Tj ET 1 0 0 rg 0 0 612 792 re f Q", []),
    "text-embedded.pdf": document(
        MEDIA + b" /Resources << /Font << /E @0 >> >>",
        b"BT /E 24 Tf 72 700 Td (ABC) Tj ET",
        [b"<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Embedded /FirstChar 65 /LastChar 67 "
         b"/Widths [600 600 600] /Encoding << /Differences [65 /alpha] >> /FontDescriptor << /Type /FontDescriptor "
         b"/FontName /ABCDEF+Embedded /Flags 4 /FontBBox [0 0 600 700] /FontFile @1 >> >>",
         stream(b"/Length1 20 /Length2 0 /Length3 0", b"%!PS-AdobeFont-1.0: Embedded\n", compress=True)]),
}
out = os.path.join(HERE, "corpus", "parser")
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
    print(name)
