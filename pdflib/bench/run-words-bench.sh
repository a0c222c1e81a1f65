#!/bin/bash
# The word finder's benchmark: 100 generated text pages (58 lines of 12
# words, 69,600 words), the finder alone over their prebuilt glyph runs
# natively (optimised, without sanitizers) and under Wine (the i686
# build's pdflib_words_bench.exe), beside pdftotext -bbox of their PDF
# (parsing included).
# Usage: pdflib/bench/run-words-bench.sh [rounds]   (LUMORA_BUILD: the i686 build)
set -euo pipefail
ROUNDS="${1:-5}"
source "$(dirname "$0")/bench-common.sh"

bench_native "$WORK/words-bench" "$ROOT/pdflib/bench/WordsBench.cpp" "$ROOT/pdflib/tests/GlyphRunKit.cpp" \
    "$ROOT/pdflib/tests/PdfBuilder.cpp"
echo "-- ours, native"
"$WORK/words-bench" "$WORK/pages.pdf" "$ROUNDS"
echo "-- pdftotext -bbox of the same 100 pages"
echo "pdftotext -bbox: $(wall_seconds pdftotext -bbox "$WORK/pages.pdf" "$WORK/pages.html")"
echo "-- ours, Wine"
if [ -f "$BUILD/bin/pdflib_words_bench.exe" ]; then
    source "$ROOT/scripts/wine-env.sh"
    wine "$BUILD/bin/pdflib_words_bench.exe" "$(winpath "$WORK/pages-wine.pdf")" "$ROUNDS" 2>&1 | tr -d '\r'
else
    echo "(no $BUILD/bin/pdflib_words_bench.exe)"
fi
