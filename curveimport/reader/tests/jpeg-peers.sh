#!/bin/bash
# The reader's DCT layer (curveimport-dump --dct) against libjpeg's tools on
# images made here: cjpeg files in grey, 4:4:4, 2x1 and 2x2 at several
# qualities, with restarts and optimised tables, against
# `djpeg -dct int -nosmooth` (grey within 2; colour within 4, mean under
# 1.2; subsampled within 8, mean under 1), and ImageMagick's CMYK JPEG
# against ImageMagick's own reading, inverted (within 4, mean under 1.2).
# Usage: jpeg-peers.sh CURVEIMPORT_DUMP
set -euo pipefail
DUMP="$1"
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../../.." && pwd)"
source "$ROOT/pdflib/tests/peers/peer-common.sh"

# check NAME OURS EXPECTED LARGEST MEAN [invert]: compare-samples.py's
# comparison, a failure when it fails.
check() {
    local name="$1" ours="$2" expected="$3"
    shift 3
    python3 "$ROOT/pdflib/tests/peers/compare-samples.py" cmp "$ours" "$expected" "$@" >"$WORK/result" ||
        fail "$name: $(cat "$WORK/result")"
}

convert -seed 7 -size 97x61 plasma:fractal -depth 8 "$WORK/plasma.ppm"
convert -seed 9 -size 17x9 plasma:fractal -depth 8 "$WORK/small.ppm"
convert -seed 5 -size 256x128 plasma:fractal -blur 0x2 -depth 8 "$WORK/smooth.ppm"

n=0
for source in plasma small smooth; do
    for options in "-grayscale" "-sample 1x1" "-sample 2x1" "-sample 2x2" "-sample 2x2 -restart 1" \
        "-grayscale -restart 2B" "-sample 2x1 -optimize"; do
        for quality in 25 75 90 100; do
            name="$source $options q$quality"
            # shellcheck disable=SC2086  # the options are words
            cjpeg -quality "$quality" $options "$WORK/$source.ppm" >"$WORK/in.jpg"
            djpeg -dct int -nosmooth "$WORK/in.jpg" >"$WORK/expected.pnm"
            if ! "$DUMP" --dct "$WORK/in.jpg" >"$WORK/ours.raw" 2>"$WORK/err"; then
                fail "$name: $(cat "$WORK/err")"
                continue
            fi
            case "$options" in
            -grayscale*) check "$name" "$WORK/ours.raw" "$WORK/expected.pnm" 2 1.2 ;;
            "-sample 1x1"*) check "$name" "$WORK/ours.raw" "$WORK/expected.pnm" 4 1.2 ;;
            *) check "$name" "$WORK/ours.raw" "$WORK/expected.pnm" 8 1 ;;
            esac
            n=$((n + 1))
        done
    done
done

for source in plasma smooth; do
    convert "$WORK/$source.ppm" -colorspace CMYK -quality 90 "$WORK/cmyk.jpg"
    convert "$WORK/cmyk.jpg" -depth 8 "cmyk:$WORK/cmyk-expected.raw"
    if "$DUMP" --dct "$WORK/cmyk.jpg" >"$WORK/ours.raw" 2>"$WORK/err"; then
        check "$source CMYK" "$WORK/ours.raw" "$WORK/cmyk-expected.raw" 4 1.2 invert
    else
        fail "$source CMYK: $(cat "$WORK/err")"
    fi
    n=$((n + 1))
done

peer_finish "$n JPEG files decoded as the peers decode them"
