#!/usr/bin/env python3
"""Writes a small PDF whose pages hold what the manuals lack: a Type0
font (Identity-H), a Type 3 font, a tiling pattern, inline images (one
whose data ends early), a form under a matrix, a form drawn in the
colours, width and dash its Do meets, clips by paths and by text, dashes
and colours, an ExtGState's width and cap before and after the
operators.
usage: make-content-pages.py OUT.pdf"""
import sys

TYPE3_GLYPHS = {
    "sq": b"1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f",
    "tri": b"800 0 0 0 800 700 d1 0 0 m 800 0 l 400 700 l h f",
}

PAGES = [
    b"""q 1 0 0 rg 0.5 0 0 0.5 50 50 cm 0 0 200 100 re f Q
BT /F0 24 Tf 72 700 Td <00010002000300010004> Tj 1 0 0 1 72 660 Tm [<0002> -500 <0003 0001>] TJ ET
BT /T3 0.02 Tf 72 600 Td (ABAB) Tj 2 Tr 0 0 1 RG (BA) Tj ET
/Pattern cs /P0 scn 300 500 150 100 re f
q 40 0 0 20 300 400 cm BI /W 4 /H 2 /BPC 8 /CS /RGB ID \xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\x00\x80\x80\x80\x00\x00\x00\x40\x40\x40\xc0\xc0\xc0 EI Q
q 0 0 1 rg 10 0 0 10 300 350 cm BI /W 8 /H 1 /IM true /D [1 0] ID \xa5 EI Q
q 0 0.5 0 rg 30 0 0 30 100 300 cm BI /W 3 /H 3 /BPC 1 /CS /G /F /AHx ID 20 40 e0> EI Q
q 2 w 0 J /GW gs 72 740 m 300 740 l S Q q /GW gs 1 w 2 J 72 760 m 300 760 l S Q
q 40 0 0 10 400 700 cm BI /W 4 /H 1 /BPC 8 /CS /G /F /AHx ID C0 40> EI Q
q 1 0 0 rg 0 0 1 RG 6 w [4 2] 0 d 1 0 0 1 450 600 cm /Fm2 Do Q
""",
    b"""q 100 100 m 300 100 l 200 300 l h W n 0 0 1 rg 50 50 400 400 re f Q
q 2 w [6 3] 1 d 1 J 1 j 0.2 0.6 0.2 RG 72 500 m 300 550 300 450 500 500 c S
0 0 m 5 5 10 10 v 20 20 30 30 y S Q
BT /F1 36 Tf 7 Tr 72 200 Td (Clip) Tj 0 Tr ET 0.9 0.5 0 rg 60 180 200 60 re f
q 0.5 0 0 0.5 300 100 cm /Fm1 Do Q
BT /F1 12 Tf 3 Tr 72 100 Td (unseen) Tj 0 Tr 0 -14 Td 120 Tz 2 Tc 4 Tw (spaced out) Tj ET
""",
]


def main():
    objects = {}
    objects[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    kids = []
    number = 3
    font0 = number
    objects[font0] = (b"<< /Type /Font /Subtype /Type0 /BaseFont /Generated /Encoding /Identity-H "
                      b"/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Generated "
                      b"/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                      b"/FontDescriptor << /Type /FontDescriptor /FontName /Generated /Flags 32 "
                      b"/FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 "
                      b"/StemV 80 >> /DW 1000 /W [1 [500 600 700 800]] >>] >>")
    number += 1
    procs = {}
    for name, data in TYPE3_GLYPHS.items():
        objects[number] = b"<< /Length %d >>\nstream\n%s\nendstream" % (len(data), data)
        procs[name] = number
        number += 1
    type3 = number
    objects[type3] = (b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
                      b"/FirstChar 65 /LastChar 66 /Widths [1000 800] /Encoding << /Type /Encoding "
                      b"/Differences [65 /sq /tri] >> /CharProcs << /sq %d 0 R /tri %d 0 R >> /Resources << >> >>"
                      % (procs["sq"], procs["tri"]))
    number += 1
    tile = b"0 0 1 rg 0 0 5 5 re f 1 0 0 rg 5 5 5 5 re f"
    pattern = number
    objects[pattern] = (b"<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
                        b"/Resources << >> /Length %d >>\nstream\n%s\nendstream" % (len(tile), tile))
    number += 1
    form_data = b"0 0 1 rg 0 0 100 100 re f BT /F1 20 Tf 10 40 Td (Form) Tj ET"
    form = number
    objects[form] = (b"<< /Type /XObject /Subtype /Form /BBox [0 0 150 120] /Matrix [1 0.2 -0.2 1 10 5] "
                     b"/Resources << /Font << /F1 %d 0 R >> >> /Length %d >>\nstream\n%s\nendstream"
                     % (number + 1, len(form_data), form_data))
    number += 1
    helvetica = number
    objects[helvetica] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
    number += 1
    plain_data = b"0 0 50 50 re f 0 60 m 50 60 l S"
    plain = number
    objects[plain] = (b"<< /Type /XObject /Subtype /Form /BBox [0 0 60 70] /Length %d >>\nstream\n%s\nendstream"
                      % (len(plain_data), plain_data))
    number += 1
    resources = (b"<< /Font << /F0 %d 0 R /T3 %d 0 R /F1 %d 0 R >> /Pattern << /P0 %d 0 R >> "
                 b"/XObject << /Fm1 %d 0 R /Fm2 %d 0 R >> /ExtGState << /GW << /Type /ExtGState /LW 8 /LC 1 >> >> >>"
                 % (font0, type3, helvetica, pattern, form, plain))
    for content in PAGES:
        objects[number] = b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content)
        objects[number + 1] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources %s "
                               b"/Contents %d 0 R >>" % (resources, number))
        kids.append(number + 1)
        number += 2
    objects[2] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids), len(kids))
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for n in sorted(objects):
        offsets[n] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (n, objects[n])
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f\r\n" % (number)
    for n in range(1, number):
        out += b"%010d 00000 n\r\n" % offsets[n]
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (number, xref)
    open(sys.argv[1], "wb").write(bytes(out))


if __name__ == "__main__":
    main()
