#!/bin/bash
# tgafile's read and write at 24 and 32 bits and its read of ImageMagick's
# run-length file, timed inside the host (tgafile_bench: the DLL through the
# host's format driver, file in the page cache), beside ImageMagick
# (whole commands net of the same read into nothing) and Pillow (in one
# Python process), on a 4096 x 4096 seeded plasma. Best of REPS, runs
# interleaved since the machine is shared. Usage: bench.sh [repetitions]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../../.." && pwd)"
REPS="${1:-3}"
SIZE=4096
need=""
for p in imagemagick python3-pil; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need="$need $p"
done
if [ -n "$need" ]; then
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $need
fi
source "$ROOT/scripts/wine-env.sh"
BUILD="${LUMORA_BUILD:-$ROOT/build}"
cmake --build "$BUILD" --target tgafile_bench >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# ImageMagick's default limits make an image this size spill to disk.
mkdir -p "$work/magick"
sed -e 's/name="memory" value="[^"]*"/name="memory" value="4GiB"/' \
    -e 's/name="map" value="[^"]*"/name="map" value="8GiB"/' \
    -e 's/name="area" value="[^"]*"/name="area" value="4GP"/' \
    -e 's/name="disk" value="[^"]*"/name="disk" value="16GiB"/' /etc/ImageMagick-6/policy.xml > "$work/magick/policy.xml"
export MAGICK_CONFIGURE_PATH="$work/magick"
IM=/usr/bin/convert-im6.q16
[ -x "$IM" ] || IM=convert

$IM -seed 7 -size ${SIZE}x${SIZE} plasma:fractal -depth 8 "$work/plasma.png"
$IM "$work/plasma.png" "$work/in.mpc"
$IM "$work/plasma.png" -compress RLE "$work/magick-rle.tga"
w() { winepath -w "$1" 2>/dev/null; }
bench=(wine "$BUILD/bin/tgafile_bench.exe")
seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null 2>&1; end=$(date +%s.%N); echo "$end - $start" | bc -l; }
best() { printf "%s\n" "$@" | sort -g | head -1; }

declare -A t
for i in $(seq "$REPS"); do
    t[w24]+=" $("${bench[@]}" write "$(w "$work/plasma.png")" 3 "$(w "$work/o24.tga")" 3 | tr -d '\r')"
    t[w32]+=" $("${bench[@]}" write "$(w "$work/plasma.png")" 4 "$(w "$work/o32.tga")" 3 | tr -d '\r')"
    t[r24]+=" $("${bench[@]}" read "$(w "$work/o24.tga")" 3 | tr -d '\r')"
    t[r32]+=" $("${bench[@]}" read "$(w "$work/o32.tga")" 3 | tr -d '\r')"
    t[rrle]+=" $("${bench[@]}" read "$(w "$work/magick-rle.tga")" 3 | tr -d '\r')"
    bare=$(seconds $IM "$work/in.mpc" null:)
    t[im_w]+=" $(echo "$(seconds $IM "$work/in.mpc" "$work/im.tga") - $bare" | bc -l)"
    t[im_wrle]+=" $(echo "$(seconds $IM "$work/in.mpc" -compress RLE "$work/im-rle.tga") - $bare" | bc -l)"
    t[im_r]+=" $(seconds $IM "$work/im.tga" null:)"
    t[im_rrle]+=" $(seconds $IM "$work/magick-rle.tga" null:)"
    pil=$(/usr/bin/python3 - "$work" <<'PY'
import sys, time
from PIL import Image
work = sys.argv[1]
image = Image.open(work + "/plasma.png"); image.load()
def best(f):
    times = []
    for _ in range(3):
        start = time.perf_counter(); f(); times.append(time.perf_counter() - start)
    return min(times)
def read(path):
    im = Image.open(path); im.load()
w = best(lambda: image.save(work + "/pil.tga"))
wr = best(lambda: image.save(work + "/pil-rle.tga", compression="tga_rle"))
r = best(lambda: read(work + "/pil.tga"))
rr = best(lambda: read(work + "/magick-rle.tga"))
print(w, wr, r, rr)
PY
)
    read -r a b c d <<<"$pil"
    t[pil_w]+=" $a"; t[pil_wrle]+=" $b"; t[pil_r]+=" $c"; t[pil_rrle]+=" $d"
done
mb=$(echo "$SIZE * $SIZE * 3 / 1000000" | bc -l)
row() { local v; v=$(best ${t[$2]}); printf "%-44s %7.3f s  %6.0f MB/s (all runs:%s)\n" "$1" "$v" "$(echo "$mb / $v" | bc -l)" "${t[$2]}"; }
row "tgafile write 24 bits (in the host)" w24
row "tgafile write 32 bits (in the host)" w32
row "tgafile read 24 bits (in the host)" r24
row "tgafile read 32 bits (in the host)" r32
row "tgafile read ImageMagick's run-length file" rrle
row "ImageMagick write (net of the read)" im_w
row "ImageMagick write run-length (net)" im_wrle
row "ImageMagick read" im_r
row "ImageMagick read run-length" im_rrle
row "Pillow write" pil_w
row "Pillow write run-length" pil_wrle
row "Pillow read" pil_r
row "Pillow read run-length (ImageMagick's file)" pil_rrle
