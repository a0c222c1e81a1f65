#!/usr/bin/env python3
"""Writes the render checks' pages into a folder, one PDF per page, and
prints their names: fill rules, strokes, nested clips, one image per page in
each colour space, forms (top level, nested, on a rotated page), coloured
and uncoloured patterns with and without a Matrix, a sampled Separation,
and each Rotate with a CropBox."""
import sys
import zlib

from pdffile import pdf_file


def document(page_keys, content, objects):
    """objects: the page's further objects as bodies; "@N" refers to the Nth
    (counted from 0) of them."""
    bodies = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>", None,
              stream(b"", content)]
    first = 5

    def resolve(text):
        for i in range(len(objects) - 1, -1, -1):
            text = text.replace(b"@%d" % i, b"%d 0 R" % (first + i))
        return text

    bodies[2] = b"<< /Type /Page /Parent 2 0 R /Contents 4 0 R " + resolve(page_keys) + b" >>"
    bodies += [resolve(o) for o in objects]
    return pdf_file(bodies)


def stream(keys, data, compress=False):
    if compress:
        data = zlib.compress(data)
        keys += b" /Filter /FlateDecode"
    return b"<< " + keys + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def samples(width, height, components, seed=1):
    return bytes(((x * 37 + y * 91 + c * 53 + seed * 17) * 7) % 256
                 for y in range(height) for x in range(width) for c in range(components))


MEDIA = b"/MediaBox [0 0 612 792]"
pages = {}

pages["fills"] = document(MEDIA, b"""
1 0 0 rg 50 50 200 100 re f
0 1 0 rg 100 400 m 300 400 l 150 550 l 150 350 l 300 500 l h f*
0 0 1 rg 350 400 m 550 400 l 400 550 l 400 350 l 550 500 l h f
0.2 0.6 0.9 rg 0.8 0.1 0.1 RG 6 w 320 60 m 500 220 l 560 80 l h B
""", [])

pages["strokes"] = document(MEDIA, b"""
0 0 1 RG 4 w 60 200 m 250 300 l 300 200 l h S
1 0 0 RG 12 w 1 J 1 j 60 400 m 300 480 l 500 380 l S
0 0.5 0 RG 3 w [12 6] 0 d 60 600 m 550 650 l S
0 G 8 w 2 J 0 j 10 M [] 0 d 100 700 m 300 760 l 500 700 l S
0 0 0 1 K 2 w 60 100 m 250 100 300 150 450 60 c S
""", [])

pages["clips"] = document(MEDIA, b"""
q 100 100 300 300 re W n 200 200 300 300 re W n 0.5 g 0 0 612 792 re f Q
q 300 450 m 500 450 l 400 650 l h W n 1 0 0 rg 0 0 612 792 re f
q 350 500 100 100 re W* n 0 0 1 rg 0 0 612 792 re f Q Q
0 1 0 rg 50 650 80 80 re f
""", [])

IMAGE_SPACES = [
    ("gray", b"/DeviceGray", 1, 8, b""),
    ("gray-decode", b"/DeviceGray", 1, 8, b"/Decode [1 0]"),
    ("rgb", b"/DeviceRGB", 3, 8, b""),
    ("cmyk", b"/DeviceCMYK", 4, 8, b""),
    ("calgray", b"[/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 1.8 >>]", 1, 8, b""),
    ("calrgb", b"[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [1.8 1.8 1.8] "
               b"/Matrix [0.4124 0.2126 0.0193 0.3576 0.7152 0.1192 0.1805 0.0722 0.9505] >>]", 3, 8, b""),
    ("lab", b"[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>]", 3, 8, b""),
    ("indexed", b"[/Indexed /DeviceRGB 3 <FF0000 00FF00 0000FF FFFF00>]", 1, 8, b""),
]
for name, space, components, bits, extra in IMAGE_SPACES:
    width, height = 6, 4
    data = samples(width, height, components)
    if name == "indexed":
        data = bytes(b % 4 for b in data)
    image = stream(b"/Type /XObject /Subtype /Image /Width %d /Height %d /BitsPerComponent %d /ColorSpace "
                   % (width, height, bits) + space + b" " + extra, data, compress=True)
    pages["image-" + name] = document(MEDIA + b" /Resources << /XObject << /Im1 @0 >> >>",
                                      b"q 400 0 0 300 100 200 cm /Im1 Do Q", [image])

mask = bytes([0b10101010, 0b01010101] * 4)
pages["image-mask"] = document(
    MEDIA + b" /Resources << /XObject << /Im1 @0 >> >>", b"0.9 0.2 0.1 rg q 400 0 0 300 100 200 cm /Im1 Do Q",
    [stream(b"/Type /XObject /Subtype /Image /Width 16 /Height 4 /ImageMask true /BitsPerComponent 1", mask)])

inner = stream(b"/Type /XObject /Subtype /Form /BBox [0 0 100 100]", b"0 0 1 rg 0 0 50 50 re f")
outer = stream(b"/Type /XObject /Subtype /Form /BBox [0 0 300 300] /Matrix [1 0 0 1 20 10] "
               b"/Resources << /XObject << /In @1 >> >>",
               b"1 0 0 rg 0 0 100 100 re f q 2 0 0 2 120 0 cm /In Do Q")
for rotate in (0, 90):
    pages["forms-%d" % rotate] = document(
        MEDIA + b" /Rotate %d /Resources << /XObject << /Out @0 /In @1 >> >>" % rotate,
        b"q 1 0 0 1 50 50 cm /In Do Q q 0.5 0 0 0.5 100 300 cm /Out Do Q q 1 0 0 1 300 500 cm /Out Do Q",
        [outer, inner])

cell = b"0 0 1 rg 0 0 10 10 re f 1 0 0 rg 10 10 10 10 re f"
for matrix, label in ((b"", "plain"), (b"/Matrix [2 0 0 2 0 0]", "matrix")):
    coloured = stream(b"/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 "
                      b"/Resources << >> " + matrix, cell)
    uncoloured = stream(b"/PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 "
                        b"/Resources << >> " + matrix, b"0 0 10 10 re f 10 10 10 10 re f")
    pages["patterns-" + label] = document(
        MEDIA + b" /Resources << /Pattern << /P1 @0 /P2 @1 >> /ColorSpace << /Cs1 [/Pattern /DeviceRGB] >> >>",
        b"/Pattern cs /P1 scn 40 40 240 240 re f /Cs1 cs 0.1 0.7 0.2 /P2 scn 320 40 240 240 re f",
        [coloured, uncoloured])

tint = stream(b"/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Size [3] /BitsPerSample 8",
              bytes([0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255, 0]))
pages["separation"] = document(
    MEDIA + b" /Resources << /ColorSpace << /Spot [/Separation /Spot /DeviceCMYK @0] >> >>",
    b"/Spot cs 1 scn 50 50 200 200 re f 0.5 scn 300 50 200 200 re f 0.25 scn 50 300 200 200 re f", [tint])

for rotate in (0, 90, 180, 270):
    pages["rotate-%d" % rotate] = document(
        MEDIA + b" /CropBox [20 30 500 700] /Rotate %d" % rotate,
        b"1 0 0 rg 50 50 200 100 re f 0 0 1 RG 5 w 100 300 m 400 600 l S 0 1 0 rg 300 500 100 150 re f", [])

# Type 3 fonts of a square and a triangle: T1's glyph space is a thousandth
# of an em, T2's a hundredth (its widths are not thousandths), T2's glyphs
# clip themselves.
type3 = [
    b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
    b"/CharProcs << /sq @2 /tri @3 >> /Encoding << /Differences [97 /sq /tri] >> /FirstChar 97 /LastChar 98 "
    b"/Widths [1000 800] >>",
    b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 100 100] /FontMatrix [0.01 0 0 0.01 0 0] "
    b"/CharProcs << /sq @4 /tri @5 >> /Encoding << /Differences [97 /sq /tri] >> /FirstChar 97 /LastChar 98 "
    b"/Widths [100 80] /Resources << >> >>",
    stream(b"", b"1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f"),
    stream(b"", b"800 0 d0 0 0 m 800 0 l 400 800 l h f"),
    stream(b"", b"100 0 0 0 100 100 d1 q 10 10 80 80 re W n 0 0 100 100 re f Q"),
    stream(b"", b"80 0 0 0 80 80 d1 0 0 m 80 0 l 40 80 l h f"),
]
glyphs = (b"1 0 0 rg BT /T1 36 Tf 60 650 Td (aabab) Tj ET 0 0 1 rg BT /T2 36 Tf 60 500 Td (abba) Tj ET "
          b"q 0.5 0 0 0.5 300 100 cm 0 0.6 0 rg BT /T1 48 Tf 2 Tc 0 0 Td (ba) Tj /T2 48 Tf (ab) Tj ET Q")
for rotate in (0, 90):
    pages["type3-%d" % rotate] = document(MEDIA + b" /Rotate %d /Resources << /Font << /T1 @0 /T2 @1 >> >>" % rotate,
                                          glyphs, type3)

folder = sys.argv[1]
for name, data in pages.items():
    with open("%s/%s.pdf" % (folder, name), "wb") as out:
        out.write(data)
    print(name)
