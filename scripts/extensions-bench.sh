#!/bin/bash
# The host's 5 x 5 box blur and histogram, its resize to half (Lanczos 3)
# and its blend of an RGBA layer over RGB through its routine tables, direct
# and through the parallel extension (lumoraextbench, inside the host, best
# of 5), beside vips conv, hist_find, resize and composite2 on the same
# images (their time less a vips copy of the file; resize and composite2
# also as vips itself times the pipeline, --vips-progress) and ImageMagick's
# -compose over -composite (less the same command reading and writing
# without compositing), best of 5. Then S/2 x S/2 16-bit colours through a
# device link in the host, with and without profiler, beside Little CMS's
# cmsDoTransform of the same colours natively. The host's resize through
# parallel at 1 and 8 threads is also given as a multiple of vips's net time
# at as many threads.
# Usage: extensions-bench.sh [size, default 8192]
set -euo pipefail
LUMORA_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${LUMORA_BUILD:-$LUMORA_ROOT/build}"
size="${1:-8192}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# A 17-point device link, colord's sRGB.icc to ECI-RGBv2.icc: the host's
# 16-bit conversion with its own slot 6 and with profiler, beside Little CMS.
icc=/usr/share/color/icc/colord
linkicc -r2.1 -n17 -o "$work/link.icc" "$icc/sRGB.icc" "$icc/ECI-RGBv2.icc" >/dev/null
"$LUMORA_ROOT/scripts/wine-test.sh" "$BUILD/bin/lumoraextbench.exe" --size "$size" --threads 1,8,0 --write "$work" \
    --link "$work/link.icc" | tee "$work/ours.txt"
"$LUMORA_ROOT/host/bench/littlecms-bench.py" "$work/link.icc" "$((size / 2))"
printf '5 5 25 0\n1 1 1 1 1\n1 1 1 1 1\n1 1 1 1 1\n1 1 1 1 1\n1 1 1 1 1\n' >"$work/mask.mat"
vips copy "$work/grey.png" "$work/grey.v"
vips copy "$work/rgb.png" "$work/rgb.v"
vips copy "$work/base.png" "$work/base.v"
vips copy "$work/layer.png" "$work/layer.v"
convert "$work/base.png" "$work/base.miff"
convert "$work/layer.png" "$work/layer.miff"
best() {   # best of 5 wall-clock seconds of a command
    local best=999
    for _ in 1 2 3 4 5; do
        local start end t
        start=$(date +%s.%N)
        "$@" >/dev/null
        end=$(date +%s.%N)
        t=$(echo "$end - $start" | bc)
        best=$(echo "if ($t < $best) $t else $best" | bc)
    done
    echo "$best"
}
copy_grey=$(best vips copy "$work/grey.v" "$work/copy.v")
copy_rgb=$(best vips copy "$work/rgb.v" "$work/copy.v")
for threads in 1 8; do
    t=$(VIPS_CONCURRENCY=$threads best vips conv "$work/grey.v" "$work/out.v" "$work/mask.mat" --precision integer)
    echo "vips conv grey, $threads threads: $t s (net of copy: $(echo "$t - $copy_grey" | bc) s)"
done
t=$(best vips hist_find "$work/rgb.v" "$work/hist.v")
echo "vips hist_find rgb: $t s (net of copy: $(echo "$t - $copy_rgb" | bc) s)"
inside() {   # best of 5 of the time vips gives for its own pipeline
    local best=999
    for _ in 1 2 3 4 5; do
        local t
        t=$("$@" --vips-progress 2>&1 | sed -n 's/.*done in \([0-9.]*\)s.*/\1/p' | tail -1)
        best=$(echo "if ($t < $best) $t else $best" | bc)
    done
    echo "$best"
}
copy_base=$(best vips copy "$work/base.v" "$work/copy.v")
for threads in 1 8; do
    export VIPS_CONCURRENCY=$threads MAGICK_THREAD_LIMIT=$threads
    t=$(best vips resize "$work/rgb.v" "$work/out.v" 0.5 --kernel lanczos3)
    net=$(echo "$t - $copy_rgb" | bc)
    echo "vips resize rgb to half, $threads threads: $t s (net of copy: $net s, its own pipeline: $(inside vips resize "$work/rgb.v" "$work/out.v" 0.5 --kernel lanczos3) s)"
    ours=$(sed -n "s/^resize RGB to half.* N=$threads  *\([0-9.]*\) .*/\1/p" "$work/ours.txt")
    if [ -n "$ours" ] && [ "$(echo "$net > 0" | bc)" = 1 ]; then
        echo "  the host's resize through parallel at N=$threads: $ours s, $(echo "scale=2; $ours / $net" | bc) x vips's net time"
    fi
    t=$(best vips composite2 "$work/base.v" "$work/layer.v" "$work/out.v" over --compositing-space srgb)
    echo "vips composite2 over, $threads threads: $t s (net of copy: $(echo "$t - $copy_base" | bc) s, its own pipeline: $(inside vips composite2 "$work/base.v" "$work/layer.v" "$work/out.v" over --compositing-space srgb) s)"
    t=$(best convert "$work/base.miff" "$work/layer.miff" -compose over -composite "$work/out.miff")
    plain=$(best convert "$work/base.miff" "$work/layer.miff" -delete 1 "$work/out.miff")
    echo "convert -compose over -composite, $threads threads: $t s (net of reading and writing: $(echo "$t - $plain" | bc) s)"
done
unset VIPS_CONCURRENCY MAGICK_THREAD_LIMIT
