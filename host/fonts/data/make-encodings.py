#!/usr/bin/env python3
"""Writes the font technology's built-in encodings as C++ arrays.

The standard, WinAnsi and Mac OS Roman glyph-name tables come from
python3-reportlab's encoding files, read as data by the PDF library's own
font-data script (never imported from reportlab).

usage: make-encodings.py <reportlab pdfbase dir> <font-data script> <out file>
"""
import importlib.machinery
import sys


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    pdfbase, script, out = sys.argv[1:]
    fontdata = importlib.machinery.SourceFileLoader("fontdata", script).load_module()
    lines = ["// Made by host/fonts/data/make-encodings.py from python3-reportlab's tables.", ""]
    for short, name in (("standard", "standardEncodingNames"), ("winansi", "winAnsiEncodingNames"),
                        ("macroman", "macRomanEncodingNames")):
        table = fontdata.read_encoding(pdfbase, short)
        lines.append("static const char* const %s[256] = {" % name)
        for row in range(0, 256, 8):
            cells = ['"%s"' % n if n else "nullptr" for n in table[row:row + 8]]
            lines.append("    " + ", ".join(cells) + ",")
        lines.append("};")
        lines.append("")
    with open(out, "w") as f:
        f.write("\n".join(lines))


main()
