#!/bin/bash
# Page insertion's benchmark: the classic copy of valgrind's manual (397
# pages) inserted into R-intro's (113 pages) through the test kit, the save
# left out, timed inside pdfdoc-insert (--no-save --repeat: the insertion
# only, both files opened afresh each round and the opening left out),
# natively (optimised, without sanitizers) and under Wine (the i686
# build's pdfdoc-insert.exe); beside the wall time of `mutool merge -o out
# A B` and `qpdf --empty --pages A B -- out`, which include opening and
# writing. Also the whole pdfdoc-insert command, writing included.
# Usage: pdflib/bench/run-insert-bench.sh [rounds]   (LUMORA_BUILD: the i686 build)
set -euo pipefail
ROUNDS="${1:-5}"
source "$(dirname "$0")/bench-common.sh"

bench_manuals
qpdf --object-streams=disable /usr/share/R/doc/manual/R-intro.pdf "$WORK/rintro.pdf"
target="$WORK/rintro.pdf"
source="$WORK/valgrind.pdf"

echo "== building the native pdfdoc-insert"
bench_native "$WORK/pdfdoc-insert" "$ROOT/pdflib/tools/PdfDocInsert.cpp" "$ROOT/pdflib/tests/InsertKit.cpp"

echo "==== valgrind ($(qpdf --show-npages "$source") pages) into R-intro ($(qpdf --show-npages "$target") pages)"
echo "mutool merge -o out A B:            $(wall_seconds mutool merge -o "$WORK/mutool.pdf" "$target" "$source")"
echo "qpdf --empty --pages A B -- out:    $(wall_seconds qpdf --empty --pages "$target" "$source" -- "$WORK/qpdf.pdf")"
echo "pdfdoc-insert A B out (with save):  $(wall_seconds "$WORK/pdfdoc-insert" "$target" "$source" "$WORK/ours.pdf")"
echo "-- the insertion timed inside, native"
"$WORK/pdfdoc-insert" --no-save --repeat "$ROUNDS" "$target" "$source" "$WORK/none.pdf" 2>&1 >/dev/null | grep insertions
echo "-- the insertion timed inside, Wine"
if [ -f "$BUILD/bin/pdfdoc-insert.exe" ]; then
    source "$ROOT/scripts/wine-env.sh"
    wine "$BUILD/bin/pdfdoc-insert.exe" --no-save --repeat "$ROUNDS" "$(winpath "$target")" "$(winpath "$source")" \
        "$(winpath "$WORK/none.pdf")" 2>&1 >/dev/null | tr -d '\r' | grep insertions
else
    echo "(no $BUILD/bin/pdfdoc-insert.exe)"
fi
