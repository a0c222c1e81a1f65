#!/bin/bash
# Our LZW and RunLength decoders against libtiff: images made by ImageMagick
# (and a manual's page drawn by mutool) are rewritten by tiffcp as LZW strips (with and without predictor 2) and
# as PackBits strips (given the end-of-data byte RunLength needs); our
# decoding of every strip equals the strips of tiffcp -c none. Our encoders
# write one-strip files that tiffcp -c none turns back into the image.
# Usage: tiff-strips.sh PDFLIB_SIMPLE_FILTER
set -euo pipefail
TOOL="$1"
source "$(dirname "$0")/peer-common.sh"

# Images of every depth the filters handle; plasma keeps neighbours close
# (as predictor 2 expects) with noise between them.
convert -size 301x97 plasma:fractal -depth 8 -compress none "$WORK/rgb8.tif"
convert -size 300x80 plasma:fractal -colorspace Gray -depth 8 -compress none "$WORK/grey8.tif"
convert -size 127x64 plasma:fractal -alpha set -channel A -fx 'i/w' +channel -depth 8 -compress none "$WORK/rgba8.tif"
convert -size 211x50 plasma:fractal -depth 16 -compress none "$WORK/rgb16.tif"
convert -size 333x120 plasma:fractal -colorspace Gray -depth 4 -compress none "$WORK/grey4.tif"
convert -size 333x120 plasma:fractal -monochrome -compress none "$WORK/bilevel.tif"
head -c 200000 /dev/zero | convert -size 500x400 -depth 8 gray:- -compress none "$WORK/flat.tif"
images="rgb8 grey8 rgba8 rgb16 grey4 bilevel flat"
# A manual's first page drawn at 300 dpi, in grey and thresholded to one bit.
for manual in /usr/share/R/doc/manual/R-FAQ.pdf /usr/share/doc/why3-doc-pdf/manual.pdf \
    /usr/share/doc/libtasn1-doc/libtasn1.pdf; do
    [ -f "$manual" ] || continue
    mutool draw -q -r 300 -c gray -o "$WORK/page.png" "$manual" 1 2>/dev/null
    convert "$WORK/page.png" -depth 8 -compress none "$WORK/page8.tif"
    convert "$WORK/page.png" -threshold 60% -monochrome -compress none "$WORK/page-bilevel.tif"
    images="$images page8 page-bilevel"
    break
done
case "$images" in *page8*) ;; *) echo "no manual to draw a page of: checking made images only" ;; esac

for image in $images; do
    in="$WORK/$image.tif"
    tiffcp -c none "$in" "$WORK/ref.tif"
    "$TOOL" tiff-strips "$WORK/ref.tif" "$WORK/ref.raw" || { fail "$image: reading the uncompressed strips"; continue; }
    methods="lzw packbits"
    case "$image" in *8 | flat) methods="$methods lzw:2" ;; esac
    for method in $methods; do
        for rows in 1 7 100000; do
            peer_check_strips "$image" "$method" "$rows" "$in" "$TOOL" tiff-strips
        done
    done
    # Our encoders, read back by libtiff.
    tiffcp -c none -r 100000 "$in" "$WORK/one.tif"
    ours="lzw packbits"
    case "$image" in *8 | flat) ours="$ours lzw2" ;; esac
    for method in $ours; do
        "$TOOL" tiff-encode "$WORK/one.tif" "$method" "$WORK/ours.tif" || { fail "$image: our $method encoding"; continue; }
        if ! tiffcp -c none "$WORK/ours.tif" "$WORK/back.tif" 2>"$WORK/err"; then
            fail "$image: libtiff refuses our $method strip: $(head -3 "$WORK/err")"
        elif ! "$TOOL" tiff-strips "$WORK/back.tif" "$WORK/back.raw" || ! cmp -s "$WORK/ref.raw" "$WORK/back.raw"; then
            fail "$image: libtiff decodes our $method strip to other bytes"
        fi
    done
done

peer_finish "libtiff agrees"
