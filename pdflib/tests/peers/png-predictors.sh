#!/bin/bash
# The PNG predictors against ImageMagick: PNG files it writes (grey, RGB and
# RGBA at 8 and 16 bits, from images whose rows it filters differently:
# every filter type turns up, which the tool's count of rows by type shows);
# their IDAT data through our Flate decoder with Predictor 15 equals the
# pixels ImageMagick reads from them.
# Usage: png-predictors.sh PDFLIB_SIMPLE_FILTER
set -euo pipefail
TOOL="$1"
source "$(dirname "$0")/peer-common.sh"

# Smooth, noisy and striped images, each with an alpha ramp; the quality's
# last digit 5 lets the writer choose a filter per row, 3 writes none.
convert -size 97x61 plasma:fractal -alpha set -channel A -fx 'j/h' +channel "$WORK/plasma.miff"
convert -size 97x61 xc:gray +noise Random -alpha set -channel A -fx 'i/w' +channel "$WORK/noise.miff"
convert -size 61x97 gradient:red-blue -rotate 90 -alpha set "$WORK/stripes.miff"
convert -size 97x61 xc:gray +noise Random -alpha set "$WORK/opaque-noise.miff"
for kind in gray:0 rgb:2 rgba:6; do
    raw="${kind%%:*}"
    colorType="${kind##*:}"
    case "$raw" in gray) look="-colorspace Gray -alpha off" ;; rgb) look="-alpha off" ;; *) look="" ;; esac
    for depth in 8 16; do
        seen=(0 0 0 0 0)
        for source in plasma noise stripes opaque-noise; do
            for quality in 95 93; do
                name="$raw-$depth-$source-$quality"
                png="$WORK/$name.png"
                # shellcheck disable=SC2086
                convert "$WORK/$source.miff" $look -depth "$depth" -define png:color-type="$colorType" \
                    -define png:bit-depth="$depth" -quality "$quality" "$png"
                convert "$png" -depth "$depth" -endian MSB "$raw:$WORK/expected"
                if ! types=$("$TOOL" png-pixels "$png" "$WORK/ours"); then
                    fail "$name: our decoding ends damaged"
                    continue
                fi
                cmp -s "$WORK/expected" "$WORK/ours" || fail "$name: the pixels differ ($types)"
                read -r _ t0 t1 t2 t3 t4 <<<"$types"
                counts=("$t0" "$t1" "$t2" "$t3" "$t4")
                for t in 0 1 2 3 4; do
                    [ "${counts[$t]}" -eq 0 ] || seen[$t]=1
                done
            done
        done
        for t in 0 1 2 3 4; do
            [ "${seen[$t]}" -eq 1 ] || fail "$raw at $depth bits: no row of filter type $t was written"
        done
    done
done

peer_finish "ImageMagick agrees"
