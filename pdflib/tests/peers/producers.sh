#!/bin/bash
# Files of other producers, written here from generated inputs, through the
# object comparison with qpdf (compare-dump.py: every object and the
# trailer) and the stream comparison (compare-streams.py: every stream,
# JPEG against djpeg, CCITT fax against libtiff): Ghostscript's ps2pdf of
# generated PostScript (and -dPDFSETTINGS variants), ImageMagick and
# GraphicsMagick in several compressions, tiff2pdf of G3, G4, JPEG and LZW
# strips, cairo (python3-cairo), and mutool (create, an incremental save
# with a deletion, clean -l). A file whose newest section is a table is
# compared as it is, and every file as the classic copy qpdf writes of it.
# With OUT_DIR given the files are only written there (the fuzz seeds of
# pdflib/fuzz/producer-seeds.sh).
# Usage: producers.sh PDFCORE_DUMP PDFLIB_FILTER | producers.sh --write OUT_DIR
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
source "$HERE/peer-common.sh"
WRITE_ONLY=""
if [ "${1:-}" = "--write" ]; then
    WRITE_ONLY="$2"
    mkdir -p "$WRITE_ONLY"
else
    DUMP="$1"
    TOOL="$2"
fi
# python3-cairo is the system Python's.
PYTHON=/usr/bin/python3
FILES="$WORK/files"
mkdir -p "$FILES"

# ---- inputs --------------------------------------------------------------------
# A colour, a grey and a two-level picture (PNM, then PNG and TIFF by
# ImageMagick): smooth ramps with detail, so that every coder has work.
"$PYTHON" - "$WORK" <<'PY'
import math, sys
work = sys.argv[1]
w, h = 67, 45
rgb = bytearray()
grey = bytearray()
for y in range(h):
    for x in range(w):
        r = int(127 + 120 * math.sin(x / 9.0))
        g = (x * 3 + y * 2) % 256
        b = int(255 * y / (h - 1))
        rgb += bytes((r, g, b))
        grey.append((x * x + y * 7) % 256)
open(work + "/colour.ppm", "wb").write(b"P6 %d %d 255\n" % (w, h) + rgb)
open(work + "/grey.pgm", "wb").write(b"P5 %d %d 255\n" % (w, h) + grey)
bw, bh = 203, 120
rows = bytearray()
for y in range(bh):
    bits = 0
    row = bytearray()
    for x in range(bw):
        ink = ((x // 7 + y // 5) % 3 == 0) or (abs(x - 100) + abs(y - 60) < 30)
        bits = (bits << 1) | (1 if ink else 0)
        if x % 8 == 7:
            row.append(bits)
            bits = 0
    if bw % 8:
        row.append(bits << (8 - bw % 8))
    rows += row
open(work + "/bilevel.pbm", "wb").write(b"P4 %d %d\n" % (bw, bh) + rows)
PY
gm convert "$WORK/colour.ppm" "$WORK/colour.png"
gm convert "$WORK/grey.pgm" "$WORK/grey.png"
gm convert "$WORK/bilevel.pbm" "$WORK/bilevel.png"

# Two pages of PostScript: text in two fonts, strokes, curves, a fill and
# images in colour and grey, drawn from the PNM samples.
"$PYTHON" - "$WORK" >"$WORK/pages.ps" <<'PY'
import sys
work = sys.argv[1]
def samples(path):
    data = open(path, "rb").read()
    fields, at = [], 2
    while len(fields) < 3:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(int(data[start:at]))
    return fields[0], fields[1], data[at + 1:]
w, h, rgb = samples(work + "/colour.ppm")
gw, gh, grey = samples(work + "/grey.pgm")
print("%!PS-Adobe-3.0\n%%Pages: 2\n%%EndComments")
print("%%Page: 1 1")
print("/Times-Roman findfont 18 scalefont setfont 72 720 moveto (Producers of other kinds) show")
print("/Helvetica findfont 10 scalefont setfont")
for i in range(12):
    print("72 %d moveto (Line %d: the quick brown fox \\(%d\\) jumps) show" % (690 - 14 * i, i, i * 7))
print("2 setlinewidth 0.2 0.4 0.8 setrgbcolor 72 400 moveto 200 500 300 300 450 420 curveto stroke")
print("0.9 0.5 0.1 setrgbcolor 300 200 100 60 rectfill")
print("gsave 72 100 translate %d %d scale %d %d 8 [%d 0 0 -%d 0 %d]" % (w * 2, h * 2, w, h, w, h, h))
print("{currentfile %d string readhexstring pop} false 3 colorimage" % (w * 3))
hexed = rgb.hex()
for i in range(0, len(hexed), 78):
    print(hexed[i:i + 78])
print("grestore showpage")
print("%%Page: 2 2")
print("gsave 100 300 translate %d %d scale %d %d 8 [%d 0 0 -%d 0 %d]" % (gw * 3, gh * 3, gw, gh, gw, gh, gh))
print("{currentfile %d string readhexstring pop} image" % gw)
hexed = grey.hex()
for i in range(0, len(hexed), 78):
    print(hexed[i:i + 78])
print("grestore /Courier findfont 12 scalefont setfont 72 200 moveto (Page two) show showpage")
print("%%EOF")
PY

# ---- the producers ----------------------------------------------------------------
ps2pdf "$WORK/pages.ps" "$FILES/gs-default.pdf"
for setting in screen ebook printer prepress; do
    ps2pdf -dPDFSETTINGS=/$setting "$WORK/pages.ps" "$FILES/gs-$setting.pdf"
done
ps2pdf -dCompatibilityLevel=1.3 -dAutoFilterColorImages=false -dColorImageFilter=/FlateEncode \
    "$WORK/pages.ps" "$FILES/gs-flate-images.pdf"

# ImageMagick writes PDF only where the system's policy lets it.
imagemagick=yes
if ! convert "$WORK/grey.png" "$WORK/policy-probe.pdf" 2>/dev/null; then
    imagemagick=""
    echo "--   ImageMagick: this system's policy refuses to write PDF; GraphicsMagick only"
fi
for compression in None Zip JPEG LZW RLE; do
    [ -z "$imagemagick" ] || convert "$WORK/colour.png" -compress $compression "$FILES/im-colour-$compression.pdf"
    gm convert "$WORK/colour.png" -compress $compression "$FILES/gm-colour-$compression.pdf"
done
[ -z "$imagemagick" ] || convert "$WORK/grey.png" -compress JPEG "$FILES/im-grey-JPEG.pdf"
gm convert "$WORK/grey.png" -compress JPEG "$FILES/gm-grey-JPEG.pdf"
for compression in Fax Group4; do
    [ -z "$imagemagick" ] ||
        convert "$WORK/bilevel.png" -monochrome -compress $compression "$FILES/im-bilevel-$compression.pdf"
    gm convert "$WORK/bilevel.png" -monochrome -compress $compression "$FILES/gm-bilevel-$compression.pdf"
done

gm convert "$WORK/bilevel.png" -monochrome -compress None "$WORK/bilevel.tif"
gm convert "$WORK/colour.png" -type TrueColor -compress None "$WORK/colour.tif"
gm convert "$WORK/grey.png" -type Grayscale -compress None "$WORK/grey.tif"
tiffcp -c g3 -r 16 "$WORK/bilevel.tif" "$WORK/g3.tif"
tiffcp -c g3:2d:fill -r 16 "$WORK/bilevel.tif" "$WORK/g3-2d.tif"
tiffcp -c g4 -r 16 "$WORK/bilevel.tif" "$WORK/g4.tif"
# tiff2pdf joins JPEG strips into data no decoder takes ("two SOI
# markers"): such a file must be refused alike; one strip reads.
tiffcp -c jpeg -r 16 "$WORK/colour.tif" "$WORK/jpeg-strips.tif"
tiffcp -c jpeg -r 1000 "$WORK/colour.tif" "$WORK/jpeg.tif"
tiffcp -c jpeg -r 1000 "$WORK/grey.tif" "$WORK/jpeg-grey.tif"
tiffcp -c lzw -r 16 "$WORK/colour.tif" "$WORK/lzw.tif"
for tiff in g3 g3-2d g4 jpeg-strips jpeg jpeg-grey lzw; do
    tiff2pdf -o "$FILES/tiff2pdf-$tiff.pdf" "$WORK/$tiff.tif" 2>/dev/null
done
tiff2pdf -z -o "$FILES/tiff2pdf-lzw-zip.pdf" "$WORK/lzw.tif" 2>/dev/null
tiff2pdf -j -q 80 -o "$FILES/tiff2pdf-recoded-jpeg.pdf" "$WORK/colour.tif" 2>/dev/null

"$PYTHON" - "$WORK/colour.png" "$FILES/cairo.pdf" <<'PY'
import math, sys
import cairo
surface = cairo.PDFSurface(sys.argv[2], 400, 300)
context = cairo.Context(surface)
context.select_font_face("serif")
context.set_font_size(20)
context.move_to(20, 40)
context.show_text("Cairo draws text, curves and pictures")
context.set_source_rgb(0.2, 0.5, 0.1)
context.arc(200, 160, 60, 0, 2 * math.pi)
context.fill()
picture = cairo.ImageSurface.create_from_png(sys.argv[1])
context.set_source_surface(picture, 20, 180)
context.paint()
context.show_page()
context.set_source_rgba(0.8, 0.1, 0.1, 0.5)
context.rectangle(50, 50, 200, 100)
context.fill()
context.show_page()
surface.finish()
PY

cat >"$WORK/page.txt" <<'EOF'
%%MediaBox 0 0 300 200
%%Font Tm Times-Roman
%%Image Im0 colour.png
BT /Tm 16 Tf 20 160 Td (mutool create) Tj ET
0 0 1 rg 20 20 120 80 re f
q 100 0 0 67 160 20 cm /Im0 Do Q
EOF
(cd "$WORK" && mutool create -o "$FILES/mutool-create.pdf" page.txt)
# An incremental save that deletes an object and adds one.
cat >"$WORK/update.js" <<'EOF'
var doc = new PDFDocument(scriptArgs[0]);
var info = doc.addObject({Title: "An update", Producer: "mutool run"});
doc.getTrailer().Info = info;
doc.deleteObject(doc.countObjects() - 2);
doc.save(scriptArgs[1], "incremental");
EOF
cp "$FILES/mutool-create.pdf" "$WORK/base.pdf"
mutool run "$WORK/update.js" "$WORK/base.pdf" "$WORK/base.pdf"
cp "$WORK/base.pdf" "$FILES/mutool-incremental.pdf"
mutool clean -l "$FILES/gs-default.pdf" "$FILES/mutool-clean-linear.pdf"
mutool clean -gg "$FILES/cairo.pdf" "$FILES/mutool-clean-gc.pdf"

if [ -n "$WRITE_ONLY" ]; then
    cp "$FILES"/*.pdf "$WRITE_ONLY"/
    exit 0
fi

# ---- the comparisons ------------------------------------------------------------------
# compare_objects NAME FILE: our dump with the trailer against qpdf's JSON.
compare_objects() {
    local name="$1" file="$2"
    qpdf --json=2 --json-stream-data=inline --decode-level=none "$file" "$WORK/$name.json" 2>/dev/null || true
    if ! "$DUMP" --trailer "$file" >"$WORK/$name.ours" 2>"$WORK/$name.err"; then
        fail "$name: pdfcore-dump: $(head -c 300 "$WORK/$name.err")"
    elif python3 "$HERE/compare-dump.py" "$WORK/$name.ours" "$WORK/$name.json" >"$WORK/$name.diff"; then
        echo "ok   $name: $(tail -n 1 "$WORK/$name.diff")"
    else
        fail "$name:"
        head -n 20 "$WORK/$name.diff"
    fi
}

# compare_streams NAME FILE: every stream against qpdf, JPEG and fax data
# against djpeg and libtiff.
compare_streams() {
    local name="$1" file="$2"
    qpdf --json=2 --json-stream-data=inline --decode-level=generalized "$file" "$WORK/$name.sjson" 2>/dev/null || true
    if ! "$TOOL" streams "$file" >"$WORK/$name.streams" 2>"$WORK/$name.err"; then
        fail "$name: pdflib-filter streams: $(head -c 300 "$WORK/$name.err")"
    elif python3 "$HERE/compare-streams.py" "$WORK/$name.streams" "$WORK/$name.sjson" "$file" "$TOOL" \
        >"$WORK/$name.sdiff"; then
        echo "ok   $name streams: $(tail -n 1 "$WORK/$name.sdiff")"
    else
        fail "$name streams:"
        head -n 20 "$WORK/$name.sdiff"
    fi
}

n=0
for file in "$FILES"/*.pdf; do
    name="$(basename "$file" .pdf)"
    n=$((n + 1))
    if peer_classic "$file"; then
        compare_objects "$name" "$file"
        compare_streams "$name" "$file"
    else
        echo "--   $name: its newest section is no table; only the classic copy is compared"
    fi
    qpdf --object-streams=disable "$file" "$WORK/$name-classic.pdf" 2>/dev/null || [ $? -eq 3 ]
    compare_objects "$name-classic" "$WORK/$name-classic.pdf"
    compare_streams "$name-classic" "$WORK/$name-classic.pdf"
done
peer_finish "$n producers' files agree"
