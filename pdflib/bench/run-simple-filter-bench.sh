#!/bin/bash
# The simple filters' benchmark natively (optimised, without sanitizers)
# and under Wine (the i686 build's pdflib_simple_filter_bench.exe), with
# libtiff's decoding of the same LZW and PackBits strips beside them:
# tiffcp -c none of each file, net of tiffcp -c none of the uncompressed one.
# Usage: pdflib/bench/run-simple-filter-bench.sh [rounds]   (LUMORA_BUILD: the i686 build)
set -euo pipefail
ROUNDS="${1:-5}"
source "$(dirname "$0")/bench-common.sh"

convert -size 4096x2048 plasma:fractal -depth 8 -compress none "$WORK/raw.tif"
tiffcp -c lzw -r 64 "$WORK/raw.tif" "$WORK/lzw.tif"
tiffcp -c lzw:2 -r 64 "$WORK/raw.tif" "$WORK/lzw2.tif"
tiffcp -c packbits -r 64 "$WORK/raw.tif" "$WORK/packbits.tif"
BYTES=$((4096 * 2048 * 3))
files="lzw lzw2 packbits"

echo "== libtiff (tiffcp -c none, net of the uncompressed copy)"
# Best: the fastest coded run net of the fastest copy; median likewise.
pick() { sort -g | awk -v which="$1" '{ t[NR] = $1 } END { print which == "best" ? t[1] : t[int((NR + 1) / 2)] }'; }
copies=()
for i in $(seq "$ROUNDS"); do copies+=("$(tiffcp_seconds "$WORK/raw.tif")"); done
for name in $files; do
    coded=()
    for i in $(seq "$ROUNDS"); do coded+=("$(tiffcp_seconds "$WORK/$name.tif")"); done
    line=$(printf "%-34s" "strips of $name.tif")
    for which in best median; do
        net=$(echo "$(printf '%s\n' "${coded[@]}" | pick "$which") - $(printf '%s\n' "${copies[@]}" | pick "$which")" | bc -l)
        if [ "$(echo "$net > 0.001" | bc -l)" -eq 1 ]; then
            line="$line  $which $(printf '%8.1f' "$(echo "$BYTES / $net / 1000000" | bc -l)") MB/s"
        else
            line="$line  $which: within the copy's own spread"
        fi
    done
    echo "$line"
done

echo "== native"
bench_native "$WORK/bench" "$ROOT/pdflib/bench/SimpleFilterBench.cpp"
"$WORK/bench" "$ROUNDS" "$WORK/lzw.tif" "$WORK/lzw2.tif" "$WORK/packbits.tif"

echo "== Wine"
source "$ROOT/scripts/wine-env.sh"
wine "$BUILD/bin/pdflib_simple_filter_bench.exe" "$ROUNDS" "$(winpath "$WORK/lzw.tif")" \
    "$(winpath "$WORK/lzw2.tif")" "$(winpath "$WORK/packbits.tif")" 2>/dev/null
