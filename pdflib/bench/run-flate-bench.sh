#!/bin/bash
# The inflate benchmark natively (optimised, without sanitizers) and under
# Wine (the i686 build's pdflib_flate_bench.exe): the R reference manual
# uncompressed by qpdf and recompressed by zlib-flate, inflated by the
# Flate filter stream and by a plain zlib loop in 4,096-byte pieces in the
# same program; zlib-flate's own inflate of the file is timed beside them.
# Usage: pdflib/bench/run-flate-bench.sh [rounds]   (LUMORA_BUILD: the i686 build)
set -euo pipefail
ROUNDS="${1:-5}"
source "$(dirname "$0")/bench-common.sh"
MANUAL=/usr/share/R/doc/manual/fullrefman.pdf
[ -f "$MANUAL" ] || "$ROOT/scripts/install-deps.sh"

qpdf --stream-data=uncompress --object-streams=disable "$MANUAL" "$WORK/manual.pdf"
zlib-flate -compress <"$WORK/manual.pdf" >"$WORK/manual.z"
echo "input: $(stat -c %s "$WORK/manual.pdf") bytes, compressed $(stat -c %s "$WORK/manual.z")"

echo "== zlib-flate -uncompress (whole process)"
for i in $(seq "$ROUNDS"); do
    start=$(date +%s.%N)
    zlib-flate -uncompress <"$WORK/manual.z" >/dev/null
    end=$(date +%s.%N)
    echo "$(stat -c %s "$WORK/manual.pdf") / ($end - $start) / 1000000" | bc -l
done | sort -g | awk '{ r[NR] = $1 } END { printf "%-28s best %8.1f MB/s  median %8.1f MB/s\n", "zlib-flate", r[NR], r[int((NR + 1) / 2)] }'

echo "== native"
bench_native "$WORK/flate-bench" "$ROOT/pdflib/bench/FlateBench.cpp"
"$WORK/flate-bench" "$ROUNDS" "$WORK/manual.z"

echo "== Wine"
source "$ROOT/scripts/wine-env.sh"
wine "$BUILD/bin/pdflib_flate_bench.exe" "$ROUNDS" "$(winpath "$WORK/manual.z")" 2>/dev/null
