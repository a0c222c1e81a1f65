#!/bin/bash
# The graphics port at 150 dpi: the scene test parser drawing the benchmark
# pages (400 polylines of 50 points and 1,500 filled curves; 56 lines of
# Times-Roman) through the Wine build's `lumorahost open`, beside mutool draw
# and pdftoppm on their PDF twins, and an empty page for each (the start-up
# every run pays); then the same natively (rasterbench, built here optimised
# and without sanitizers, drawing without writing a file). The best of five
# runs, in seconds.
# Usage: raster-bench.sh SCENEGEN   (lumorahost.exe from $LUMORA_WINE_BIN or build/bin)
set -euo pipefail
SCENEGEN="$1"
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BIN="${LUMORA_WINE_BIN:-$ROOT/build/bin}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
"$SCENEGEN" "$WORK" --bench >/dev/null
printf '%%SCENE\nbox 0 0 612 792\n' >"$WORK/empty.scene"
printf '%%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >> endobj\ntrailer << /Root 1 0 R >>\n' >"$WORK/empty.pdf"
best() {
    local best=999 start end
    for _ in 1 2 3 4 5; do
        start="$(date +%s.%N)"
        "$@" >/dev/null 2>&1
        end="$(date +%s.%N)"
        best="$(awk -v a="$start" -v b="$end" -v c="$best" 'BEGIN { t = b - a; printf "%.3f", (t < c) ? t : c }')"
    done
    echo "$best"
}
source "$ROOT/scripts/wine-env.sh" >/dev/null 2>&1 || true
printf '%-6s %10s %10s %10s\n' page ours mutool pdftoppm
for page in empty plot text; do
    ours="$(best wine "$BIN/lumorahost.exe" open "$BIN/testplugins/parsermodule.dll" --in "$WORK/$page.scene" --dpi 150 --out "$WORK/$page.png")"
    mutool="$(best mutool draw -r 150 -o /dev/null -F ppm "$WORK/$page.pdf" 1)"
    pdftoppm="$(best pdftoppm -r 150 "$WORK/$page.pdf")"
    printf '%-6s %10s %10s %10s\n' "$page" "$ours" "$mutool" "$pdftoppm"
done

# The native build of the port, the fonts and the scene parser, as the
# sanitized build compiles them but optimised.
python3 "$ROOT/host/fonts/data/make-encodings.py" /usr/lib/python3/dist-packages/reportlab/pdfbase \
    "$ROOT/pdflib/document/fonts/data/make-font-data.py" "$WORK/EncodingTables.inc"
clang++ -std=c++17 -O2 -m32 -msse2 -mfpmath=sse -I"$ROOT" -I"$WORK" -I/usr/include/cairo -I/usr/include/freetype2 \
    "$ROOT/host/bench/RasterBench.cpp" "$ROOT/host/tests/parsermodule/NativeRun.cpp" \
    "$ROOT/host/tests/parsermodule/ParserModule.cpp" "$ROOT/host/ParserMemory.cpp" \
    "$ROOT/host/raster/GraphicsPort.cpp" "$ROOT/host/raster/ColourSpaces.cpp" \
    "$ROOT/host/fonts/FontTechnology.cpp" "$ROOT/host/fonts/FontFiles.cpp" \
    "$ROOT"/host/codecs/{ImageCodecs,PngCodec,JpegCodec,BmpCodec,GifCodec}.cpp \
    -L/usr/lib/i386-linux-gnu -lcairo -lfreetype -lpng -ljpeg -lz -o "$WORK/rasterbench"
echo "natively (ours without start-up or file; the peers as above):"
"$WORK/rasterbench" "$WORK/plot.scene" "$WORK/text.scene" | sed "s|$WORK/||"
