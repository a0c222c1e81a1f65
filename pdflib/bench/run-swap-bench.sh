#!/bin/bash
# What swapping costs: the object benchmark at the library's 200,000-byte
# budget and at a budget that never swaps, run alternately (so that load
# on the machine falls on both alike), natively (optimised, without
# sanitizers) and under Wine (the i686 build's pdflib_object_bench.exe), on
# the classic copy of R's full reference manual and on valgrind's manual;
# mutool's full listing of the same files in the same run for scale.
# Usage: pdflib/bench/run-swap-bench.sh [repetitions]   (LUMORA_BUILD: the i686 build)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${LUMORA_BUILD:-$ROOT/build}"
REPS="${1:-3}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

gzip -dc /usr/share/doc/valgrind/valgrind_manual.pdf.gz >"$WORK/valgrind-original.pdf"
qpdf --object-streams=disable /usr/share/R/doc/manual/fullrefman.pdf "$WORK/fullrefman.pdf"
qpdf --object-streams=disable "$WORK/valgrind-original.pdf" "$WORK/valgrind.pdf"

echo "== building the native benchmark"
SOURCES=$(ls "$ROOT"/pdflib/core/*.cpp "$ROOT"/pdflib/core/*/*.cpp "$ROOT"/pdflib/content/*.cpp \
    "$ROOT"/pdflib/document/*.cpp | grep -v 'Win\.cpp$')
clang++ -std=c++17 -O2 -m32 -msse2 -I"$ROOT" "$ROOT/pdflib/bench/ObjectBench.cpp" "$ROOT/pdflib/tools/ObjectDump.cpp" \
    $SOURCES -lz -o "$WORK/object-bench"

WINE_BENCH="$BUILD/bin/pdflib_object_bench.exe"
if [ -f "$WINE_BENCH" ]; then
    source "$ROOT/scripts/wine-env.sh"
fi

for file in fullrefman valgrind; do
    pdf="$WORK/$file.pdf"
    echo
    echo "==== $file ($(stat -c %s "$pdf") bytes)"
    for rep in $(seq "$REPS"); do
        for budget in 200000 2000000000; do
            echo "-- native, budget $budget (repetition $rep)"
            "$WORK/object-bench" "$pdf" 3 "$budget"
        done
        if [ -f "$WINE_BENCH" ]; then
            for budget in 200000 2000000000; do
                echo "-- Wine, budget $budget (repetition $rep)"
                wine "$WINE_BENCH" "Z:$(echo "$pdf" | tr / '\\')" 3 "$budget" 2>/dev/null
            done
        fi
        start=$(date +%s.%N)
        mutool show "$pdf" grep >/dev/null 2>&1 || true
        end=$(date +%s.%N)
        echo "-- mutool show f grep: $(echo "$end - $start" | bc) s"
    done
done
