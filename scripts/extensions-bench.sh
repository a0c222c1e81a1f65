#!/bin/bash
# The host's 5 x 5 box blur and histogram through its routine tables, direct
# and through the parallel extension (lumoraextbench, inside the host, best
# of 5), beside vips conv and vips hist_find on the same images (their
# time less a vips copy of the file, best of 5).
# Usage: extensions-bench.sh [size, default 8192]
set -euo pipefail
LUMORA_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${LUMORA_BUILD:-$LUMORA_ROOT/build}"
size="${1:-8192}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$LUMORA_ROOT/scripts/wine-test.sh" "$BUILD/bin/lumoraextbench.exe" --size "$size" --threads 1,8,0 --write "$work"
printf '5 5 25 0\n1 1 1 1 1\n1 1 1 1 1\n1 1 1 1 1\n1 1 1 1 1\n1 1 1 1 1\n' >"$work/mask.mat"
vips copy "$work/grey.png" "$work/grey.v"
vips copy "$work/rgb.png" "$work/rgb.v"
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
