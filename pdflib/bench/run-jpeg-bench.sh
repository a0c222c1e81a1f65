#!/bin/bash
# The JPEG decoding benchmark natively (optimised, without sanitizers) and
# under Wine (the i686 build's pdflib_jpeg_bench.exe), with tjbench's
# decode-only figures for the same files in the same run: a 4096 x 4096
# plasma written by cjpeg at quality 90 in 4:2:0, 4:4:4 and grey.
# Usage: pdflib/bench/run-jpeg-bench.sh [rounds]   (LUMORA_BUILD: the i686 build)
set -euo pipefail
ROUNDS="${1:-5}"
source "$(dirname "$0")/bench-common.sh"
command -v tjbench >/dev/null || "$ROOT/scripts/install-deps.sh"

convert -seed 11 -size 4096x4096 plasma:fractal -depth 8 "$WORK/plasma.ppm"
cjpeg -quality 90 -sample 2x2 "$WORK/plasma.ppm" >"$WORK/plasma-420.jpg"
cjpeg -quality 90 -sample 1x1 "$WORK/plasma.ppm" >"$WORK/plasma-444.jpg"
cjpeg -quality 90 -grayscale "$WORK/plasma.ppm" >"$WORK/plasma-grey.jpg"
FILES=("$WORK/plasma-420.jpg" "$WORK/plasma-444.jpg" "$WORK/plasma-grey.jpg")

echo "== tjbench (decode only)"
for file in "${FILES[@]}"; do
    printf '%-28s ' "$(basename "$file")"
    tjbench "$file" -quiet -benchtime 3 -warmup 1 | awk 'NF >= 7 && $NF ~ /^[0-9.]+$/ { print $NF " MP/s" }' | tail -1
done

echo "== native"
bench_native "$WORK/jpeg-bench" "$ROOT/pdflib/bench/JpegBench.cpp"
"$WORK/jpeg-bench" "$ROUNDS" "${FILES[@]}"

echo "== Wine"
source "$ROOT/scripts/wine-env.sh"
WINE_FILES=()
for file in "${FILES[@]}"; do WINE_FILES+=("$(winpath "$file")"); done
wine "$BUILD/bin/pdflib_jpeg_bench.exe" "$ROUNDS" "${WINE_FILES[@]}" 2>/dev/null
