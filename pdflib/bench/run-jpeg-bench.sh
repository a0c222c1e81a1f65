#!/bin/bash
# The JPEG decoding benchmark natively (optimised, without sanitizers) and
# under Wine (the i686 build's pdflib_jpeg_bench.exe), beside tjbench's
# decode-only figures for the same files: a 4096 x 4096 plasma written by
# cjpeg at quality 90 in 4:2:0, 4:4:4 and grey. The three run in turn, one
# short measurement each per round, so that a change of the machine's load
# reaches them alike; each figure is the best of the rounds, and each of
# ours is also given as a fraction of tjbench's.
# Usage: pdflib/bench/run-jpeg-bench.sh [rounds]   (LUMORA_BUILD: the i686 build)
set -euo pipefail
ROUNDS="${1:-5}"
source "$(dirname "$0")/bench-common.sh"
command -v tjbench >/dev/null || "$ROOT/scripts/install-deps.sh"
source "$ROOT/scripts/wine-env.sh"

convert -seed 11 -size 4096x4096 plasma:fractal -depth 8 "$WORK/plasma.ppm"
cjpeg -quality 90 -sample 2x2 "$WORK/plasma.ppm" >"$WORK/plasma-420.jpg"
cjpeg -quality 90 -sample 1x1 "$WORK/plasma.ppm" >"$WORK/plasma-444.jpg"
cjpeg -quality 90 -grayscale "$WORK/plasma.ppm" >"$WORK/plasma-grey.jpg"
FILES=("$WORK/plasma-420.jpg" "$WORK/plasma-444.jpg" "$WORK/plasma-grey.jpg")
WINE_FILES=()
for file in "${FILES[@]}"; do WINE_FILES+=("$(winpath "$file")"); done

bench_native "$WORK/jpeg-bench" "$ROOT/pdflib/bench/JpegBench.cpp"

# Lines "tool file MP/s", one per measurement.
for round in $(seq "$ROUNDS"); do
    for file in "${FILES[@]}"; do
        rate=$(tjbench "$file" -quiet -benchtime 1 -warmup 0 | awk 'NF >= 7 && $NF ~ /^[0-9.]+$/ { print $NF }' | tail -1)
        echo "tjbench $(basename "$file") $rate"
    done
    "$WORK/jpeg-bench" 2 "${FILES[@]}" | awk '{ n = split($1, p, "/"); print "native", p[n], $3 }'
    wine "$BUILD/bin/pdflib_jpeg_bench.exe" 2 "${WINE_FILES[@]}" 2>/dev/null | tr -d '\r' |
        awk '{ n = split($1, p, "\\"); print "Wine", p[n], $3 }'
done >"$WORK/rates"

echo "best of $ROUNDS rounds, MP/s (fraction of tjbench's)"
awk '{ key = $1 " " $2; if (!(key in best) || $3 > best[key]) best[key] = $3; files[$2] = 1 }
END {
    printf "%-18s %10s %18s %18s\n", "file", "tjbench", "native", "Wine"
    for (f in files) {
        t = best["tjbench " f]
        printf "%-18s %10.1f %10.1f (%.2f) %10.1f (%.2f)\n", f, t, best["native " f], best["native " f] / t,
            best["Wine " f], best["Wine " f] / t
    }
}' "$WORK/rates" | sort
