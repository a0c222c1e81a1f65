#!/bin/bash
# The object-layer benchmark on the classic copy of R's full reference
# manual and on valgrind's manual, natively (optimised, without sanitizers)
# and under Wine (the i686 build's pdflib_object_bench.exe), with mutool and
# qpdf on the same files in the same run:
#   open + entries, open + types: mutool show F xref, qpdf --show-xref
#   open + objects: mutool show F grep, qpdf --json=2, qpdf --check
# Native figures are whole commands (output discarded); ObjectBench times
# inside, so mutool is also given less its start-up on a tiny file.
# Usage: pdflib/bench/run-object-bench.sh [rounds]   (LUMORA_BUILD: the i686 build)
set -euo pipefail
ROUNDS="${1:-5}"
source "$(dirname "$0")/bench-common.sh"

bench_manuals
printf '%%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\nxref\n0 2\n0000000000 65535 f\r\n0000000009 00000 n\r\ntrailer\n<< /Size 2 /Root 1 0 R >>\nstartxref\n45\n%%%%EOF\n' >"$WORK/tiny.pdf"

echo "== building the native benchmark"
bench_native "$WORK/object-bench" "$ROOT/pdflib/bench/ObjectBench.cpp" "$ROOT/pdflib/tools/ObjectDump.cpp"
bench_native "$WORK/pdfcore-dump" "$ROOT/pdflib/tools/PdfCoreDump.cpp" "$ROOT/pdflib/tools/ObjectDump.cpp"

for file in fullrefman valgrind; do
    pdf="$WORK/$file.pdf"
    echo
    echo "==== $file ($(stat -c %s "$pdf") bytes)"
    echo "-- open + entries and types"
    echo "ours (pdfcore-dump --entries): $(wall_seconds "$WORK/pdfcore-dump" --entries "$pdf")"
    echo "ours (pdfcore-dump --types):  $(wall_seconds "$WORK/pdfcore-dump" --types "$pdf")"
    echo "mutool show f xref:           $(wall_seconds mutool show "$pdf" xref)"
    echo "qpdf --show-xref:             $(wall_seconds qpdf --show-xref "$pdf")"
    echo "-- open + objects"
    echo "ours (pdfcore-dump):          $(wall_seconds "$WORK/pdfcore-dump" "$pdf")"
    echo "mutool show f grep:           $(wall_seconds mutool show "$pdf" grep)"
    echo "qpdf --json=2:                $(wall_seconds qpdf --json=2 --json-stream-data=inline --decode-level=none "$pdf")"
    echo "qpdf --check:                 $(wall_seconds qpdf --check "$pdf")"
    echo "-- timed inside, native"
    "$WORK/object-bench" "$pdf" "$ROUNDS"
    echo "-- timed inside, Wine"
    if [ -x "$BUILD/bin/pdflib_object_bench.exe" ] || [ -f "$BUILD/bin/pdflib_object_bench.exe" ]; then
        source "$ROOT/scripts/wine-env.sh"
        wine "$BUILD/bin/pdflib_object_bench.exe" "$(winpath "$pdf")" "$ROUNDS" 2>/dev/null
    else
        echo "(no $BUILD/bin/pdflib_object_bench.exe)"
    fi
    echo "mutool start-up (tiny file):  $(wall_seconds mutool show "$WORK/tiny.pdf" grep)"
done
