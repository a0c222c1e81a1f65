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
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${LUMORA_BUILD:-$ROOT/build}"
ROUNDS="${1:-5}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

gzip -dc /usr/share/doc/valgrind/valgrind_manual.pdf.gz >"$WORK/valgrind-original.pdf"
qpdf --object-streams=disable /usr/share/R/doc/manual/fullrefman.pdf "$WORK/fullrefman.pdf"
qpdf --object-streams=disable "$WORK/valgrind-original.pdf" "$WORK/valgrind.pdf"
printf '%%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\nxref\n0 2\n0000000000 65535 f\r\n0000000009 00000 n\r\ntrailer\n<< /Size 2 /Root 1 0 R >>\nstartxref\n45\n%%%%EOF\n' >"$WORK/tiny.pdf"

echo "== building the native benchmark"
SOURCES=$(ls "$ROOT"/pdflib/core/*.cpp "$ROOT"/pdflib/core/*/*.cpp "$ROOT"/pdflib/content/*.cpp \
    "$ROOT"/pdflib/document/*.cpp | grep -v 'Win\.cpp$')
clang++ -std=c++17 -O2 -m32 -msse2 -I"$ROOT" "$ROOT/pdflib/bench/ObjectBench.cpp" "$ROOT/pdflib/tools/ObjectDump.cpp" \
    $SOURCES -lz -o "$WORK/object-bench"
clang++ -std=c++17 -O2 -m32 -msse2 -I"$ROOT" "$ROOT/pdflib/tools/PdfCoreDump.cpp" "$ROOT/pdflib/tools/ObjectDump.cpp" \
    $SOURCES -lz -o "$WORK/pdfcore-dump"

# seconds COMMAND...: the wall time of each of ROUNDS runs, output discarded.
seconds() {
    local times="" i start end
    for i in $(seq "$ROUNDS"); do
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || true
        end=$(date +%s.%N)
        times="$times $(echo "$end - $start" | bc)"
    done
    echo "$times" | tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{a[NR]=$1} END {printf "min %.3f s  median %.3f s  max %.3f s\n", a[1], a[int((NR+1)/2)], a[NR]}'
}

for file in fullrefman valgrind; do
    pdf="$WORK/$file.pdf"
    echo
    echo "==== $file ($(stat -c %s "$pdf") bytes)"
    echo "-- open + entries and types"
    echo "ours (pdfcore-dump --entries): $(seconds "$WORK/pdfcore-dump" --entries "$pdf")"
    echo "ours (pdfcore-dump --types):  $(seconds "$WORK/pdfcore-dump" --types "$pdf")"
    echo "mutool show f xref:           $(seconds mutool show "$pdf" xref)"
    echo "qpdf --show-xref:             $(seconds qpdf --show-xref "$pdf")"
    echo "-- open + objects"
    echo "ours (pdfcore-dump):          $(seconds "$WORK/pdfcore-dump" "$pdf")"
    echo "mutool show f grep:           $(seconds mutool show "$pdf" grep)"
    echo "qpdf --json=2:                $(seconds qpdf --json=2 --json-stream-data=inline --decode-level=none "$pdf")"
    echo "qpdf --check:                 $(seconds qpdf --check "$pdf")"
    echo "-- timed inside, native"
    "$WORK/object-bench" "$pdf" "$ROUNDS"
    echo "-- timed inside, Wine"
    if [ -x "$BUILD/bin/pdflib_object_bench.exe" ] || [ -f "$BUILD/bin/pdflib_object_bench.exe" ]; then
        source "$ROOT/scripts/wine-env.sh"
        wine "$BUILD/bin/pdflib_object_bench.exe" "Z:$(echo "$pdf" | tr / '\\')" "$ROUNDS" 2>/dev/null
    else
        echo "(no $BUILD/bin/pdflib_object_bench.exe)"
    fi
    echo "mutool start-up (tiny file):  $(seconds mutool show "$WORK/tiny.pdf" grep)"
done
