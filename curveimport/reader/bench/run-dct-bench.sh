#!/bin/bash
# DCT decoding through the reader's layer natively (optimised, without
# sanitizers) and under Wine (the i686 build's curveimport_dct_bench.exe),
# beside tjbench's decode-only figures for the same files: a 4096 x 4096
# plasma written by cjpeg at quality 90 in grey, 4:4:4 and 2x1.
# Usage: curveimport/reader/bench/run-dct-bench.sh [rounds]   (LUMORA_BUILD: the i686 build)
set -euo pipefail
ROUNDS="${1:-5}"
source "$(dirname "$0")/../../../pdflib/bench/bench-common.sh"
reader="$ROOT/curveimport/reader"

convert -seed 11 -size 4096x4096 plasma:fractal -depth 8 "$WORK/plasma.ppm"
cjpeg -quality 90 -grayscale "$WORK/plasma.ppm" >"$WORK/plasma-grey.jpg"
cjpeg -quality 90 -sample 1x1 "$WORK/plasma.ppm" >"$WORK/plasma-444.jpg"
cjpeg -quality 90 -sample 2x1 "$WORK/plasma.ppm" >"$WORK/plasma-422.jpg"
FILES=("$WORK/plasma-grey.jpg" "$WORK/plasma-444.jpg" "$WORK/plasma-422.jpg")

echo "== tjbench (decode only, megapixels per second)"
for file in "${FILES[@]}"; do
    printf '%-28s ' "$(basename "$file")"
    tjbench "$file" -quiet -benchtime 3 -warmup 1 | awk 'NF >= 7 && $NF ~ /^[0-9.]+$/ { print $NF " MP/s" }' | tail -1
done
echo "== native (16.8 megapixels each)"
# shellcheck disable=SC2046  # the sources are paths without blanks
clang++ -std=c++17 -O2 -m32 -msse2 -I"$ROOT" $(ls "$reader"/*.cpp) "$reader/bench/DctBench.cpp" \
    "$ROOT"/pdflib/core/filters/{Predictor,FaxDecode,JpegCore,JpegDecode}.cpp -lz -o "$WORK/dct-bench"
"$WORK/dct-bench" "$ROUNDS" "${FILES[@]}"
echo "== Wine"
if [ -f "$BUILD/bin/curveimport_dct_bench.exe" ]; then
    source "$ROOT/scripts/wine-env.sh"
    WINE_FILES=()
    for file in "${FILES[@]}"; do WINE_FILES+=("$(winpath "$file")"); done
    wine "$BUILD/bin/curveimport_dct_bench.exe" "$ROUNDS" "${WINE_FILES[@]}" 2>/dev/null | tr -d '\r'
else
    echo "(no $BUILD/bin/curveimport_dct_bench.exe)"
fi
