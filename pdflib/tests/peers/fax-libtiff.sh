#!/bin/bash
# Our fax decoder and encoder against libtiff: pages of a manual rendered by
# mutool at 300 dpi and thresholded to one bit are rewritten by tiffcp as
# G3 (one-dimensional, two-dimensional, with fill bits) and G4 strips; our
# decoding of every strip equals the strips of tiffcp -c none. Our encoder
# writes one-strip files that tiffcp -c none turns back into the page.
# Usage: fax-libtiff.sh PDFLIB_FAX_TIFF
set -euo pipefail
TOOL="$1"
source "$(dirname "$0")/peer-common.sh"

MANUAL=/usr/share/R/doc/manual/R-intro.pdf
mutool draw -q -r 300 -o "$WORK/page%d.png" "$MANUAL" 1,7 2>/dev/null
# Pages as ImageMagick writes them (min-is-black) and with the
# photometric tag turned to min-is-white, as fax files are: libtiff codes
# bits of 0 as white runs in both (so BlackIs1 is true), and the two give
# code streams of dark and of light pages. A piece of a page gives a width
# that is no multiple of 8.
bilevel() { convert "$1" "${@:3}" -colorspace Gray -threshold 60% -depth 1 -compress none "$2"; }
bilevel "$WORK/page1.png" "$WORK/black1.tif"
bilevel "$WORK/page7.png" "$WORK/black7.tif"
bilevel "$WORK/page1.png" "$WORK/narrow.tif" -crop 1001x700+300+400 +repage
for image in black1 black7 narrow; do
    cp "$WORK/$image.tif" "$WORK/white-$image.tif"
    tiffset -s 262 0 "$WORK/white-$image.tif"
done
images="black1 black7 narrow white-black1 white-black7 white-narrow"

for image in $images; do
    in="$WORK/$image.tif"
    tiffcp -c none "$in" "$WORK/ref.tif"
    "$TOOL" strips "$WORK/ref.tif" "$WORK/ref.raw" || { fail "$image: reading the uncompressed strips"; continue; }
    for method in g3 g3:2d g3:fill g4; do
        for rows in 1 57 100000; do
            peer_check_strips "$image" "$method" "$rows" "$in" "$TOOL" strips
        done
    done
    tiffcp -c none -r 100000 "$in" "$WORK/one.tif"
    for method in g3 g3-2d g3-fill g4; do
        "$TOOL" encode "$WORK/one.tif" "$method" "$WORK/ours.tif" || { fail "$image: our $method encoding"; continue; }
        if ! tiffcp -c none "$WORK/ours.tif" "$WORK/back.tif" 2>"$WORK/err"; then
            fail "$image: libtiff refuses our $method strip: $(head -3 "$WORK/err")"
        elif [ -s "$WORK/err" ]; then
            fail "$image: libtiff warns of our $method strip: $(head -3 "$WORK/err")"
        elif ! "$TOOL" strips "$WORK/back.tif" "$WORK/back.raw" || ! cmp -s "$WORK/ref.raw" "$WORK/back.raw"; then
            fail "$image: libtiff decodes our $method strip to other bytes"
        fi
    done
done

peer_finish "libtiff agrees"
