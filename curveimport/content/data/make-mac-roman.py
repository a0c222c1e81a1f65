#!/usr/bin/env python3
"""Writes MacRomanNames.inc: the 256 glyph names (NULL where none) of
python3-reportlab's Mac OS Roman table, which a font's Differences edit.
The table is read as data by the font layer's reader.

usage: make-mac-roman.py <reportlab pdfbase dir> <font data script> <out file>
"""
import importlib.util
import sys


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    folder, script, out = sys.argv[1:]
    found = importlib.util.spec_from_file_location("fontdata", script)
    fontdata = importlib.util.module_from_spec(found)
    found.loader.exec_module(fontdata)
    table = fontdata.read_encoding(folder, "macroman")
    lines = ["// Made by make-mac-roman.py from python3-reportlab's Mac OS Roman table."]
    for code, name in enumerate(table):
        lines.append('    %s,  // %d' % ('"%s"' % name if name else "nullptr", code))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
