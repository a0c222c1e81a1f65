#!/bin/bash
# The LZW writing alone (GIF89aWriter on a final index image, to a file)
# on a 4096 x 4096 seeded plasma, beside giflib's giftool re-encoding the
# same GIF net of a gif2rgb decode of it. One thread; repetitions
# interleaved, since the machine is shared. Usage: bench.sh [repetitions]
# The writer runs natively (-O2) and, when Wine is set up
# (scripts/wine-env.sh), as a 32-bit Windows program too.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../../.." && pwd)"
REPS="${1:-5}"
SIZE=4096
need=""
for p in imagemagick giflib-tools; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need="$need $p"
done
if [ -n "$need" ]; then
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $need
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# ImageMagick's default limits make a plasma this size spill to disk.
mkdir -p "$work/magick"
sed -e 's/name="memory" value="[^"]*"/name="memory" value="4GiB"/' \
    -e 's/name="map" value="[^"]*"/name="map" value="8GiB"/' \
    -e 's/name="area" value="[^"]*"/name="area" value="4GP"/' \
    -e 's/name="disk" value="[^"]*"/name="disk" value="16GiB"/' /etc/ImageMagick-6/policy.xml > "$work/magick/policy.xml"
export MAGICK_CONFIGURE_PATH="$work/magick"

sources=("$ROOT/exporters/indexedexport/bench/GifBench.cpp" "$ROOT/exporters/indexedexport/GifWriter.cpp"
         "$ROOT/exporters/indexedexport/ColourReduction.cpp")
g++ -O2 -std=c++17 -I"$ROOT" "${sources[@]}" -o "$work/gifbench"
wine_bench=""
if command -v wine >/dev/null && command -v i686-w64-mingw32-g++-posix >/dev/null; then
    i686-w64-mingw32-g++-posix -O2 -msse2 -mfpmath=sse -std=c++17 -static -I"$ROOT" "${sources[@]}" \
        -o "$work/gifbench.exe" && wine_bench="$work/gifbench.exe"
fi

/usr/bin/convert-im6.q16 -seed 7 -size ${SIZE}x${SIZE} plasma:fractal -depth 8 "$work/plasma.ppm"
"$work/gifbench" reduce "$work/plasma.ppm" "$work/plasma.gif" >/dev/null

seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null 2>&1; end=$(date +%s.%N); echo "$end - $start" | bc -l; }
for i in $(seq "$REPS"); do
    core=$("$work/gifbench" lzw "$work/plasma.ppm" "$work/core.gif" 1 | awk '{print $3}')
    wine_core="-"
    if [ -n "$wine_bench" ]; then
        wine_core=$(wine "$wine_bench" lzw "$(winepath -w "$work/plasma.ppm" 2>/dev/null)" \
            "$(winepath -w "$work/core-wine.gif" 2>/dev/null)" 1 2>/dev/null | tr -d '\r' | awk '{print $3}')
    fi
    retool=$(seconds sh -c "giftool < '$work/plasma.gif' > '$work/re.gif'")
    decode=$(seconds gif2rgb -1 -o "$work/plain.rgb" "$work/plasma.gif")
    printf "run %d: core %s s (Wine %s s); giftool %.3f s - gif2rgb %.3f s = giflib encoding %.3f s\n" \
        "$i" "$core" "$wine_core" "$retool" "$decode" "$(echo "$retool - $decode" | bc -l)"
done
cmp "$work/core.gif" "$work/plasma.gif" && echo "the timed file equals the reduced one"
