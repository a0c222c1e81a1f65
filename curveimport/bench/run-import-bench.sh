#!/bin/bash
# The import of one page (selectors 2, 4, 5 and 6: three document opens)
# into a table that only counts, timed inside by curveimport-trace
# --repeat: natively (optimised, without sanitizers) and under Wine (the
# i686 build's curveimport-trace.exe), beside `mutool trace` of the same
# page less mutool's start (the trace of an empty page). Pages: the host's
# benchmark path page (scenegen --bench), valgrind's manual page 5 and page
# 100 of R's full reference manual.
# Usage: curveimport/bench/run-import-bench.sh [rounds]   (LUMORA_BUILD: the i686 build)
set -euo pipefail
ROUNDS="${1:-10}"
source "$(dirname "$0")/../../pdflib/bench/bench-common.sh"

# The native tool: the import, the reader and the host's font technology.
fonts="$ROOT/host/fonts"
python3 "$fonts/data/make-encodings.py" /usr/lib/python3/dist-packages/reportlab/pdfbase \
    "$ROOT/pdflib/document/fonts/data/make-font-data.py" "$WORK/EncodingTables.inc"
python3 "$ROOT/curveimport/content/data/make-mac-roman.py" /usr/lib/python3/dist-packages/reportlab/pdfbase \
    "$ROOT/pdflib/document/fonts/data/make-font-data.py" "$WORK/MacRomanNames.inc"
# shellcheck disable=SC2046  # the sources are paths without blanks
clang++ -std=c++17 -O2 -m32 -msse2 -I"$ROOT" -I"$WORK" $(pkg-config --cflags freetype2) \
    "$ROOT"/curveimport/reader/{ImportErrors,ImportFixed,ImportCells,ImportLayers,ImportDocument,ImportFilters,ImportJpeg}.cpp \
    "$ROOT"/pdflib/core/filters/{Predictor,FaxDecode,JpegCore,JpegDecode}.cpp \
    "$ROOT"/curveimport/ImportEntry.cpp "$ROOT"/curveimport/content/*.cpp "$ROOT"/curveimport/native/ImportTrace.cpp \
    "$ROOT"/pagereader/picker/PickerSuites.cpp \
    "$fonts/FontTechnology.cpp" "$fonts/FontFiles.cpp" -lfreetype -lz -o "$WORK/curveimport-trace"

mkdir -p "$WORK/pages"
clang++ -std=c++17 -O2 -I"$ROOT" "$ROOT/host/tests/peers/SceneGen.cpp" "$ROOT/pdflib/tests/PdfBuilder.cpp" \
    -o "$WORK/scenegen"
"$WORK/scenegen" "$WORK/pages" --bench >/dev/null
gzip -dc /usr/share/doc/valgrind/valgrind_manual.pdf.gz >"$WORK/valgrind-original.pdf"
qpdf --object-streams=disable "$WORK/valgrind-original.pdf" "$WORK/valgrind.pdf" 2>/dev/null || true
qpdf --object-streams=disable /usr/share/R/doc/manual/fullrefman.pdf "$WORK/fullrefman.pdf" 2>/dev/null || true
printf '%%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >> endobj\ntrailer << /Root 1 0 R >>\n' >"$WORK/empty.pdf"

echo "mutool trace of an empty page: $(wall_seconds mutool trace "$WORK/empty.pdf" 1)"
for page in "path-page $WORK/pages/plot.pdf 1" "valgrind $WORK/valgrind.pdf 5" "fullrefman $WORK/fullrefman.pdf 100"; do
    set -- $page
    echo "==== $1 page $3"
    echo "mutool trace:      $(wall_seconds mutool trace "$2" "$3")"
    echo "native, inside:    $("$WORK/curveimport-trace" --page "$3" --repeat "$ROUNDS" "$2")"
    if [ -f "$BUILD/bin/curveimport-trace.exe" ]; then
        source "$ROOT/scripts/wine-env.sh"
        echo "Wine, inside:      $(wine "$BUILD/bin/curveimport-trace.exe" --page "$3" --repeat "$ROUNDS" "$(winpath "$2")" 2>/dev/null | tr -d '\r')"
    else
        echo "(no $BUILD/bin/curveimport-trace.exe)"
    fi
done
