#!/bin/bash
# The DCT filters against libjpeg's tools and ImageMagick, on images made
# here: cjpeg files in every common sampling, with restarts, optimised
# tables and qualities 10 to 100, decode as `djpeg -dct int -nosmooth` does
# (grey within 1, colour within 3, mean difference under 0.1); progressive
# and arithmetic files are refused; a file of one scan per component gives
# the scans one after the other; ImageMagick's CMYK JPEG (its transform
# segment says YCCK) decodes to 255 minus its own CMYK samples within 3;
# our encoder's grey, YCbCr and RGB output decodes in djpeg within the same
# bounds of our decoder and at 30 dB or more from the smooth source; its
# CMYK output, read by ImageMagick and mutool as (inverted) CMYK, carries
# no colour transform.
# Usage: jpeg.sh PDFLIB_JPEG
set -euo pipefail
TOOL="$1"
source "$(dirname "$0")/peer-common.sh"

# compare A B LARGEST MEAN [invert] and psnr A B: compare-samples.py.
compare() { python3 "$(dirname "$0")/compare-samples.py" cmp "$@"; }
psnr() { python3 "$(dirname "$0")/compare-samples.py" psnr "$1" "$2"; }

convert -seed 7 -size 97x61 plasma:fractal -depth 8 "$WORK/plasma.ppm"
convert -seed 8 -size 1x1 plasma:fractal -depth 8 "$WORK/one.ppm"
convert -seed 9 -size 17x9 plasma:fractal -depth 8 "$WORK/small.ppm"
convert -seed 7 -size 160x96 plasma:fractal -blur 0x4 -depth 8 "$WORK/smooth.ppm"
convert "$WORK/smooth.ppm" -colorspace Gray -depth 8 "$WORK/smooth.pgm"

# cjpeg files against djpeg.
for source in plasma one small; do
    for options in "-sample 1x1" "-sample 2x1" "-sample 2x2" "-sample 1x2" "-grayscale" \
        "-sample 2x2 -restart 1" "-grayscale -restart 3B" "-sample 2x1 -optimize"; do
        for quality in 10 50 75 90 100; do
            name="$source $options q$quality"
            # shellcheck disable=SC2086
            cjpeg -quality "$quality" $options "$WORK/$source.ppm" >"$WORK/in.jpg" 2>/dev/null
            djpeg -dct int -nosmooth "$WORK/in.jpg" >"$WORK/expected.pnm"
            if ! "$TOOL" decode "$WORK/in.jpg" "$WORK/ours.raw" >/dev/null; then
                fail "$name: our decoder refused it"
                continue
            fi
            largest=3
            [[ "$options" == *-grayscale* ]] && largest=1
            compare "$WORK/ours.raw" "$WORK/expected.pnm" "$largest" 0.1 >/dev/null ||
                fail "$name: $(compare "$WORK/ours.raw" "$WORK/expected.pnm" "$largest" 0.1 || true)"
        done
    done
done

# One scan per component: each scan's lines follow the last one's, the
# first (luminance) as djpeg reads it into grey.
printf '0;\n1;\n2;\n' >"$WORK/scans.txt"
cjpeg -quality 80 -sample 2x2 -scans "$WORK/scans.txt" "$WORK/plasma.ppm" >"$WORK/scans.jpg"
djpeg -grayscale -dct int -nosmooth "$WORK/scans.jpg" >"$WORK/scans-grey.pgm"
if lines=$("$TOOL" decode "$WORK/scans.jpg" "$WORK/ours.raw"); then
    [ "$lines" = "183 97" ] || fail "scans: $lines lines and line bytes"
    head -c $((97 * 61)) "$WORK/ours.raw" >"$WORK/ours-first.raw"
    compare "$WORK/ours-first.raw" "$WORK/scans-grey.pgm" 1 0.1 >/dev/null ||
        fail "scans: $(compare "$WORK/ours-first.raw" "$WORK/scans-grey.pgm" 1 0.1 || true)"
else
    fail "scans: our decoder refused it"
fi

# Refused processes: nothing delivered, the filter's error.
for options in "-progressive" "-arithmetic"; do
    cjpeg $options "$WORK/plasma.ppm" >"$WORK/refused.jpg" 2>/dev/null
    if "$TOOL" decode "$WORK/refused.jpg" "$WORK/ours.raw" >"$WORK/lines" 2>/dev/null; then
        fail "$options: decoded"
    elif [ -s "$WORK/ours.raw" ]; then
        fail "$options: delivered bytes"
    fi
done

# ImageMagick's CMYK JPEG.
convert "$WORK/plasma.ppm" -colorspace CMYK "$WORK/cmyk.jpg"
convert "$WORK/cmyk.jpg" -depth 8 "cmyk:$WORK/cmyk-expected.raw"
if "$TOOL" decode "$WORK/cmyk.jpg" "$WORK/ours.raw" >/dev/null; then
    compare "$WORK/ours.raw" "$WORK/cmyk-expected.raw" 3 0.5 invert >/dev/null ||
        fail "CMYK: $(compare "$WORK/ours.raw" "$WORK/cmyk-expected.raw" 3 0.5 invert || true)"
else
    fail "CMYK: our decoder refused it"
fi

# Our encoder's output in djpeg.
tail -c $((160 * 96 * 3)) "$WORK/smooth.ppm" >"$WORK/smooth-rgb.raw"
tail -c $((160 * 96)) "$WORK/smooth.pgm" >"$WORK/smooth-grey.raw"
while read -r name raw colors sampling transform; do
    for qfactor in 0x1000 0x6148 0x10000 0x16666; do
        label="$name at $qfactor"
        if ! "$TOOL" encode "$WORK/$raw" "$WORK/ours.jpg" 160 96 "$colors" "$qfactor" "$sampling" "$transform"; then
            fail "$label: our encoder failed"
            continue
        fi
        djpeg -dct int -nosmooth "$WORK/ours.jpg" >"$WORK/peer.pnm" || { fail "$label: djpeg refused it"; continue; }
        "$TOOL" decode "$WORK/ours.jpg" "$WORK/ours.raw" >/dev/null || { fail "$label: our decoder refused it"; continue; }
        largest=3
        [ "$colors" = 1 ] && largest=1
        compare "$WORK/ours.raw" "$WORK/peer.pnm" "$largest" 0.1 >/dev/null ||
            fail "$label: $(compare "$WORK/ours.raw" "$WORK/peer.pnm" "$largest" 0.1 || true)"
        value=$(psnr "$WORK/$raw" "$WORK/peer.pnm")
        python3 -c "import sys; sys.exit(0 if $value >= 30 else 1)" || fail "$label: PSNR $value dB"
    done
done <<'EOF'
grey smooth-grey.raw 1 1x1 -1
ycc444 smooth-rgb.raw 3 1x1,1x1,1x1 -1
ycc422 smooth-rgb.raw 3 2x1,1x1,1x1 -1
ycc420 smooth-rgb.raw 3 2x2,1x1,1x1 -1
rgb smooth-rgb.raw 3 1x1,1x1,1x1 0
EOF

# Our CMYK output: ImageMagick and mutool read inverted CMYK from a file
# without a transform segment; what they read is 255 minus what our decoder
# delivers, so no colour transform is applied.
convert "$WORK/smooth.ppm" -colorspace CMYK -depth 8 "cmyk:$WORK/smooth-cmyk.raw"
if "$TOOL" encode "$WORK/smooth-cmyk.raw" "$WORK/ours-cmyk.jpg" 160 96 4 0x6148 &&
    "$TOOL" decode "$WORK/ours-cmyk.jpg" "$WORK/ours.raw" >/dev/null; then
    value=$(psnr "$WORK/smooth-cmyk.raw" "$WORK/ours.raw")
    python3 -c "import sys; sys.exit(0 if $value >= 30 else 1)" || fail "CMYK round trip: PSNR $value dB"
    convert "$WORK/ours-cmyk.jpg" -depth 8 "cmyk:$WORK/peer-cmyk.raw"
    compare "$WORK/peer-cmyk.raw" "$WORK/ours.raw" 3 0.1 invert >/dev/null ||
        fail "CMYK in ImageMagick: $(compare "$WORK/peer-cmyk.raw" "$WORK/ours.raw" 3 0.1 invert || true)"
    mutool draw -q -r 96 -c cmyk -o "$WORK/peer-cmyk.pam" "$WORK/ours-cmyk.jpg" 2>/dev/null
    python3 -c "
import sys
data = open(sys.argv[1], 'rb').read()
open(sys.argv[2], 'wb').write(data[data.index(b'ENDHDR\\n') + 7:])" "$WORK/peer-cmyk.pam" "$WORK/peer-cmyk.raw"
    compare "$WORK/peer-cmyk.raw" "$WORK/ours.raw" 3 0.1 invert >/dev/null ||
        fail "CMYK in mutool: $(compare "$WORK/peer-cmyk.raw" "$WORK/ours.raw" 3 0.1 invert || true)"
else
    fail "CMYK: our encoder or decoder failed"
fi

peer_finish "all JPEG peer checks passed"
