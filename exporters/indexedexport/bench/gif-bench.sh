#!/bin/bash
# The GIF export against other reducers on a 4096 x 4096 seeded plasma: the
# module inside the host (indexedexport_bench, one thread, adaptive 256,
# dithered), ImageMagick -colors 256 (dithered), giflib's gif2rgb -s
# (undithered) and vips gifsave, each net of its plain read-write run.
# gif2rgb writes its GIF to standard output (discarded, as every timed
# command's output). Needs the Wine build ($LUMORA_BUILD) and the display (scripts/wine-env.sh).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../../.." && pwd)"
BUILD="${LUMORA_BUILD:-$ROOT/build}"
REPS="${REPS:-3}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
# ImageMagick's default policy spills an image of this size to disk.
cp /etc/ImageMagick-6/policy.xml "$WORK/policy.xml"
sed -i -E 's/(name="(memory|map)" value=")[^"]*"/\18GiB"/; s/(name="area" value=")[^"]*"/\11GP"/; s/(name="disk" value=")[^"]*"/\116GiB"/' "$WORK/policy.xml"
export MAGICK_CONFIGURE_PATH="$WORK" MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1 VIPS_CONCURRENCY=1
convert -seed 4242 -size 4096x4096 plasma:fractal -depth 8 PNG24:"$WORK/plasma.png"
convert "$WORK/plasma.png" -depth 8 rgb:"$WORK/plasma.rgb"
vips copy "$WORK/plasma.png" "$WORK/plasma.v"

seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N); echo "$e - $s" | bc; }
net() { echo "$1 - $2" | bc; }

source "$ROOT/scripts/wine-env.sh"
lumora_start_display >/dev/null
echo "indexedexport (inside the host, one thread):"
wine "$BUILD/bin/indexedexport_bench.exe" "$(winepath -w "$WORK/plasma.png")" "$(winepath -w "$WORK/module.gif")" "$REPS" 2>/dev/null
for r in $(seq "$REPS"); do
    im=$(net "$(seconds convert "$WORK/plasma.png" -colors 256 "$WORK/im.gif")" "$(seconds convert "$WORK/plasma.png" "$WORK/im.ppm")")
    g=$(net "$(seconds gif2rgb -1 -s 4096 4096 "$WORK/plasma.rgb")" "$(seconds cp "$WORK/plasma.rgb" "$WORK/copy.rgb")")
    v=$(net "$(seconds vips gifsave "$WORK/plasma.v" "$WORK/v.gif")" "$(seconds vips copy "$WORK/plasma.v" "$WORK/copy.v")")
    echo "run $r: ImageMagick -colors 256 $im s; gif2rgb -s $g s; vips gifsave $v s"
done
