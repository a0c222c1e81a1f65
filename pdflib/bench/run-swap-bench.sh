#!/bin/bash
# What swapping costs: the object benchmark at the library's 200,000-byte
# budget and at a budget that never swaps, run alternately (so that load
# on the machine falls on both alike), natively (optimised, without
# sanitizers) and under Wine (the i686 build's pdflib_object_bench.exe), on
# the classic copy of R's full reference manual and on valgrind's manual;
# mutool's full listing of the same files in the same run for scale.
# Usage: pdflib/bench/run-swap-bench.sh [repetitions]   (LUMORA_BUILD: the i686 build)
set -euo pipefail
REPS="${1:-3}"
source "$(dirname "$0")/bench-common.sh"

bench_manuals

echo "== building the native benchmark"
bench_native "$WORK/object-bench" "$ROOT/pdflib/bench/ObjectBench.cpp" "$ROOT/pdflib/tools/ObjectDump.cpp"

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
                wine "$WINE_BENCH" "$(winpath "$pdf")" 3 "$budget" 2>/dev/null
            done
        fi
        start=$(date +%s.%N)
        mutool show "$pdf" grep >/dev/null 2>&1 || true
        end=$(date +%s.%N)
        echo "-- mutool show f grep: $(echo "$end - $start" | bc) s"
    done
done
