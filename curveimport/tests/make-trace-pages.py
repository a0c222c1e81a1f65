#!/usr/bin/env python3
"""Writes the generated pages of the trace peer check into a folder: paths
(lines, curves in all three forms, rectangles, clips, both rules, gray, RGB
and CMYK, nested matrices), images (XObjects and an inline image between
paths), text (Tc, Tw, Tz, Ts, TL, TJ, a turned Tm, ' and ", in gray, RGB
and CMYK) and the same path page turned by Rotate 90 and offset by a CropBox.

usage: make-trace-pages.py OUTDIR   (prints the file names)
"""
import os
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../pagereader/translator/tests/peers"))
from pdffile import pdf_file  # noqa: E402  (the folder is put on the path first)


def write_pdf(path, page_keys, content, resources=b"", extra=()):
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R " + page_keys + b" /Resources 5 0 R /Contents 4 0 R >>",
               b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
               b"<< " + resources + b" >>"]
    objects += list(extra)
    with open(path, "wb") as f:
        f.write(pdf_file(objects, b"1.4"))


PATHS = b"""
1 0 0 rg 10 10 80 40 re f
0 0 1 RG 2 w 20 80 m 60 95 120 60 180 90 c S
0.25 g 100 20 m 140 20 l 160 60 180 20 v 190 40 195 10 y h f*
0.1 0.2 0.3 0.4 k 0.5 0.6 0.7 0.8 K 120 60 30 20 re B
q 1.5 0 0 1.5 10 5 cm 0.7 0 0.3 rg 0.2 g 5 5 m 25 5 l 15 25 l b*
q 0.866 0.5 -0.5 0.866 40 10 cm 0 1 0 RG 0 0 m 30 0 l 30 30 l s Q Q
q 30 30 100 40 re W n 0.9 0.5 0.1 rg 0 0 200 100 re f Q
q 50 50 m 150 50 l 100 95 l h W* n 0 g 0 0 m 200 100 l S Q
"""

IMAGE = b"""
0.2 0.6 0.2 rg 5 5 190 90 re f
q 100 0 0 60 20 20 cm /Im Do Q
q 40 0 0 40 140 30 cm BI /W 4 /H 4 /CS /RGB /BPC 8 /F /AHx ID
ff000000ff000000ffffffff 00000000ff00ff00ffffff00 ffffff00ffff00ffff000000 8080808080808080808080808080 > EI Q
0 0 1 RG 3 w 10 90 m 190 90 l S
"""

TEXT = b"""
0 g BT /F1 12 Tf 20 80 Td (Hello, world) Tj
0.8 0.1 0.1 rg 1 Tc 2 Tw 0 -15 Td (spaced out text) Tj
0 0.6 0.9 0 k 0 Tc 0 Tw 80 Tz 3 Ts [(Kerned) -250 (TJ) 120 (run)] TJ
0.4 g 100 Tz 0 Ts 14 TL T* (next line) ' 1 0.5 (quoted) "
/F2 10 Tf 0.9659 0.2588 -0.2588 0.9659 120 20 Tm (turned) Tj
2 Tr 1 0 0 RG 12 0 0 12 120 60 Tm /F2 1.5 Tf (big) Tj
ET
"""


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    names = []

    def page(name, keys, content, resources=b"", extra=()):
        write_pdf(os.path.join(out, name + ".pdf"), keys, content, resources, extra)
        names.append(name)

    page("paths", b"/MediaBox [0 0 200 100]", PATHS)
    page("paths-turned", b"/MediaBox [0 0 220 120] /CropBox [10 10 210 110] /Rotate 90", PATHS)
    ramp = bytes((x * 2 + y) & 255 for y in range(600) for x in range(100))
    image = zlib.compress(ramp)
    page("image", b"/MediaBox [0 0 200 100]", IMAGE, b"/XObject << /Im 6 0 R >>",
         [b"<< /Type /XObject /Subtype /Image /Width 100 /Height 600 /ColorSpace /DeviceGray "
          b"/BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n" % len(image) + image + b"\nendstream"])
    page("text", b"/MediaBox [0 0 200 100]", TEXT, b"/Font << /F1 6 0 R /F2 7 0 R >>",
         [b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
          b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>"])
    print("\n".join(names))


if __name__ == "__main__":
    main()
