#!/bin/bash
# The document layer's benchmark on the classic copy of R's full reference
# manual (2,415 pages): open, then acquire, read the boxes and rotation of,
# and release every page (pdfdoc-dump --quiet), natively as a whole command
# (optimised, without sanitizers) and under Wine timed inside (the i686
# build's pdfdoc-dump.exe --repeat), beside mutool pages, qpdf
# --show-npages and pdfinfo -box on the same file; mutool is also given on
# a one-page file, for its start-up.
# Usage: pdflib/bench/run-pages-bench.sh [rounds]   (LUMORA_BUILD: the i686 build)
set -euo pipefail
ROUNDS="${1:-5}"
source "$(dirname "$0")/bench-common.sh"

bench_fullrefman_with_dump

echo "==== fullrefman ($(stat -c %s "$pdf") bytes, $pages pages)"
echo "ours (pdfdoc-dump --quiet):    $(wall_seconds "$WORK/pdfdoc-dump" --quiet "$pdf")"
echo "mutool pages:                  $(wall_seconds mutool pages "$pdf")"
echo "mutool pages (one-page file):  $(wall_seconds mutool pages "$WORK/one.pdf")"
echo "qpdf --show-npages:            $(wall_seconds qpdf --show-npages "$pdf")"
echo "pdfinfo -f 1 -l $pages -box:   $(wall_seconds pdfinfo -f 1 -l "$pages" -box "$pdf")"
echo "-- timed inside, native"
"$WORK/pdfdoc-dump" --quiet --repeat "$ROUNDS" "$pdf" >/dev/null
echo "-- timed inside, Wine"
if [ -f "$BUILD/bin/pdfdoc-dump.exe" ]; then
    source "$ROOT/scripts/wine-env.sh"
    wine "$BUILD/bin/pdfdoc-dump.exe" --quiet --repeat "$ROUNDS" "$(winpath "$pdf")" 2>&1 >/dev/null | tr -d '\r' | grep walks
else
    echo "(no $BUILD/bin/pdfdoc-dump.exe)"
fi
