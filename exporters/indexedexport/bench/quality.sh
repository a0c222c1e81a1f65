#!/bin/bash
# Colour quality of the core's RGB path (adaptive 256 colours, dithered;
# entries at their pixels' means, and at median cut's bin values)
# beside ImageMagick -colors 256 (dithered and +dither), pngquant and vips
# gifsave, on generated images: a seeded plasma, a smooth four-colour
# gradient and blurred hard-edged shapes. Figures are the mean error per
# channel in 8-bit units, of the images as they are and after a Gaussian
# blur of sigma 1 of both (what the eye sees of dither). Usage:
#   quality.sh [size]      (default 512)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../../.." && pwd)"
SIZE="${1:-512}"
need=""
for p in imagemagick pngquant libvips-tools giflib-tools; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need="$need $p"
done
if [ -n "$need" ]; then
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $need
fi
IM=/usr/bin/convert-im6.q16
COMPARE=/usr/bin/compare-im6.q16
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
g++ -O2 -std=c++17 -I"$ROOT" "$ROOT/exporters/indexedexport/bench/GifBench.cpp" \
    "$ROOT/exporters/indexedexport/GifWriter.cpp" "$ROOT/exporters/indexedexport/ColourReduction.cpp" -o "$work/gifbench"

last=$((SIZE - 1))
$IM -seed 7 -size ${SIZE}x${SIZE} plasma:fractal -depth 8 "$work/plasma.ppm"
$IM -size ${SIZE}x${SIZE} xc: -sparse-color Bilinear "0,0 red $last,0 yellow 0,$last blue $last,$last lime" \
    -depth 8 "$work/gradient.ppm"
$IM -size ${SIZE}x${SIZE} xc:white -fill '#d02020' -draw "circle $((SIZE/3)),$((SIZE/3)) $((SIZE/3)),$((SIZE/10))" \
    -fill '#2040c0' -draw "rectangle $((SIZE/2)),$((SIZE/2)) $((SIZE*9/10)),$((SIZE*8/10))" \
    -fill '#30a040' -draw "polygon $((SIZE/10)),$((SIZE*9/10)) $((SIZE/2)),$((SIZE*6/10)) $((SIZE*4/10)),$((SIZE*95/100))" \
    -fill '#f0c000' -draw "ellipse $((SIZE*3/4)),$((SIZE/4)) $((SIZE/8)),$((SIZE/12)) 0,360" \
    -blur 0x2 -depth 8 "$work/shapes.ppm"

# Mean absolute error per channel in 8-bit units (ImageMagick gives 16-bit).
mae() { $COMPARE -metric MAE "$1" "$2" null: 2>&1 | awk '{printf "%.2f", $1 / 257}'; }
blurred() { $IM "$1" -gaussian-blur 0x1 -depth 8 "$2"; }

printf "%-9s %-22s %7s %8s\n" image method raw blurred
for name in plasma gradient shapes; do
    src="$work/$name.ppm"
    blurred "$src" "$work/$name.src.ppm"
    "$work/gifbench" reduce "$src" "$work/$name.core.gif" >/dev/null
    GIFBENCH_BINS=1 "$work/gifbench" reduce "$src" "$work/$name.bins.gif" >/dev/null
    $IM "$src" -colors 256 "$work/$name.imd.gif"
    $IM "$src" +dither -colors 256 "$work/$name.imn.gif"
    pngquant --force --output "$work/$name.pq.png" 256 "$src" 2>/dev/null || $IM "$src" "$work/$name.png" && \
        { [ -e "$work/$name.pq.png" ] || pngquant --force --output "$work/$name.pq.png" 256 "$work/$name.png"; }
    vips gifsave "$src" "$work/$name.vips.gif"
    for method in core:"core, means" bins:"core, bin values" imd:"ImageMagick dithered" imn:"ImageMagick +dither" pq:pngquant vips:"vips gifsave"; do
        key="${method%%:*}"; label="${method#*:}"
        file="$(ls "$work/$name.$key."* | head -1)"
        $IM "$file[0]" -depth 8 "$work/$name.$key.ppm"
        blurred "$work/$name.$key.ppm" "$work/$name.$key.b.ppm"
        printf "%-9s %-22s %7s %8s\n" "$name" "$label" "$(mae "$src" "$work/$name.$key.ppm")" \
            "$(mae "$work/$name.src.ppm" "$work/$name.$key.b.ppm")"
    done
done
