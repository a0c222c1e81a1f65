#!/bin/bash
# Times a filter inside the host (lumorabench) and its peers as whole
# commands minus the same tool's plain read-write run, on a 4096 x 4096 RGB
# image. Usage: bench.sh <module> [Key=Value ...] -- <imagemagick op...>
set -euo pipefail
LUMORA_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$LUMORA_ROOT/scripts/build.sh"
source "$LUMORA_ROOT/scripts/wine-env.sh"
lumora_start_display
BUILD="${LUMORA_BUILD:-$LUMORA_ROOT/build}"
for p in imagemagick libvips-tools gmic; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="${missing:-} $p"
done
if [ -n "${missing:-}" ]; then
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi

module="$1"; shift
ours=(); peer=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do ours+=("$1"); shift; done
[ $# -gt 0 ] && shift
peer=("$@")

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# ImageMagick with Debian's memory policy lifted, so it works in memory.
policy="$(ls /etc/ImageMagick-*/policy.xml | head -1)"
mkdir -p "$work/magick"
sed -e 's/name="memory" value="[^"]*"/name="memory" value="8GiB"/' \
    -e 's/name="map" value="[^"]*"/name="map" value="8GiB"/' \
    -e 's/name="area" value="[^"]*"/name="area" value="4GP"/' \
    -e 's/name="disk" value="[^"]*"/name="disk" value="8GiB"/' \
    -e 's/name="width" value="[^"]*"/name="width" value="64KP"/' \
    -e 's/name="height" value="[^"]*"/name="height" value="64KP"/' "$policy" > "$work/magick/policy.xml"
export MAGICK_CONFIGURE_PATH="$work/magick"

wine "$BUILD/bin/lumorabench.exe" "$module" "${ours[@]}"

convert -size 4096x4096 gradient:red-blue -depth 8 "$work/in.ppm"
mp=16.777216
# The best of three wall-clock times of a command, in seconds.
best() {
    local b=999999 s e
    for _ in 1 2 3; do
        s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
        b=$(awk -v b="$b" -v s="$s" -v e="$e" 'BEGIN { t = e - s; print (t < b ? t : b) }')
    done
    echo "$b"
}
# The operation runs REPEAT times in one command, so that its time stands
# out against the command's own reading and writing.
REPEAT="${REPEAT:-5}"
if [ ${#peer[@]} -gt 0 ]; then
    ops=()
    for _ in $(seq "$REPEAT"); do ops+=("${peer[@]}"); done
    for threads in 1 "$(nproc)"; do
        base=$(MAGICK_THREAD_LIMIT=$threads best convert "$work/in.ppm" "$work/out.ppm")
        full=$(MAGICK_THREAD_LIMIT=$threads best convert "$work/in.ppm" "${ops[@]}" "$work/out.ppm")
        echo "imagemagick ${peer[*]} threads=$threads: $(awk -v m="$mp" -v r="$REPEAT" -v f="$full" -v b="$base" 'BEGIN { printf "%.1f", m * r / (f - b) }') MP/s"
    done
fi
