#!/usr/bin/python3
"""A bare CFF program (as PDF embeds one, FontFile3 /Type1C) holding the
outlines and widths of a Type 1 program: each glyph drawn through a pen
into Type 2 charstrings.
Usage: make-cff.py FONT.t1 OUT.cff"""
import sys
from fontTools.t1Lib import T1Font
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.recordingPen import RecordingPen
from fontTools.pens.t2CharStringPen import T2CharStringPen

source, out = sys.argv[1], sys.argv[2]
t1 = T1Font(source)
t1.parse()
glyphs = t1.getGlyphSet()
order = [".notdef"] + sorted(n for n in glyphs.keys() if n != ".notdef")
charStrings, widths = {}, {}
for name in order:
    glyph = glyphs[name]
    recorded = RecordingPen()
    glyph.draw(recorded)   # the width is known once drawn
    pen = T2CharStringPen(glyph.width, glyphs)
    recorded.replay(pen)
    charStrings[name] = pen.getCharString()
    widths[name] = glyph.width
fontName = t1.font["FontName"]
builder = FontBuilder(1000, isTTF=False)
builder.setupGlyphOrder(order)
builder.setupCharacterMap({})
builder.setupCFF(fontName, {"FullName": fontName}, charStrings, {})
builder.setupHorizontalMetrics({n: (widths[n], 0) for n in order})
builder.setupHorizontalHeader()
builder.setupPost()
builder.setupNameTable({"familyName": fontName, "styleName": "Regular"})
builder.setupOS2()
cff = builder.font["CFF "].compile(builder.font)
with open(out, "wb") as f:
    f.write(cff)
