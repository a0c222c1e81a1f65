#!/bin/bash
# The reader's benchmark on the classic copy of R's full reference manual
# (2,415 pages, 13.6 MB): open, the page count and page 100's boxes and
# Rotate (curveimport-dump --page 100), natively as a whole command
# (optimised, without sanitizers), beside pdfinfo -box of page 100 and
# mutool show trailer (no page count); then timed inside, natively and
# under Wine (the i686 build's curveimport-dump.exe --repeat).
# Usage: curveimport/reader/bench/run-open-bench.sh [rounds]   (LUMORA_BUILD: the i686 build)
set -euo pipefail
ROUNDS="${1:-10}"
source "$(dirname "$0")/../../../pdflib/bench/bench-common.sh"

qpdf --object-streams=disable /usr/share/R/doc/manual/fullrefman.pdf "$WORK/fullrefman.pdf"
pdf="$WORK/fullrefman.pdf"
reader="$ROOT/curveimport/reader"
# shellcheck disable=SC2046  # the sources are paths without blanks
clang++ -std=c++17 -O2 -m32 -msse2 -I"$ROOT" $(ls "$reader"/*.cpp) "$reader/tools/ImportDump.cpp" \
    "$ROOT"/pdflib/core/filters/{Predictor,FaxDecode,JpegCore,JpegDecode}.cpp -lz -o "$WORK/curveimport-dump"

echo "==== fullrefman ($(stat -c %s "$pdf") bytes)"
echo "ours (--page 100):             $(wall_seconds "$WORK/curveimport-dump" --page 100 "$pdf")"
echo "pdfinfo -f 100 -l 100 -box:    $(wall_seconds pdfinfo -f 100 -l 100 -box "$pdf")"
echo "mutool show trailer:           $(wall_seconds mutool show "$pdf" trailer)"
echo "-- timed inside, native"
"$WORK/curveimport-dump" --page 100 --repeat "$ROUNDS" "$pdf" 2>&1 >/dev/null
echo "-- timed inside, Wine"
if [ -f "$BUILD/bin/curveimport-dump.exe" ]; then
    source "$ROOT/scripts/wine-env.sh"
    wine "$BUILD/bin/curveimport-dump.exe" --page 100 --repeat "$ROUNDS" "$(winpath "$pdf")" 2>&1 >/dev/null | tr -d '\r' | grep reading
else
    echo "(no $BUILD/bin/curveimport-dump.exe)"
fi
