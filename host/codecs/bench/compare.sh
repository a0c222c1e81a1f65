#!/bin/bash
# Reading and writing a 4096 x 4096 PNG: the host's codecs (under Wine) and
# ImageMagick's convert, both on one thread, turn about, several rounds.
#   host/codecs/bench/compare.sh [rounds]     (after scripts/build.sh)
set -euo pipefail
LUMORA_ROOT="$(cd "$(dirname "$0")/../../.." && pwd)"
source "$LUMORA_ROOT/scripts/wine-env.sh"
BUILD="${LUMORA_BUILD:-$LUMORA_ROOT/build}"
ROUNDS="${1:-5}"
BENCH="$BUILD/bin/codecsbench.exe"
command -v convert >/dev/null && convert -version 2>/dev/null | grep -q ImageMagick ||
    { echo "ImageMagick's convert is needed: apt-get install imagemagick" >&2; exit 1; }
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
wine "$BENCH" make "$(winepath -w "$WORK/in.png")" 4096 2>/dev/null
echo "input: $(stat -c %s "$WORK/in.png") bytes"
now() { date +%s.%N; }
for round in $(seq "$ROUNDS"); do
    start=$(now)
    MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1 convert "$WORK/in.png" "$WORK/magick.png"
    magick=$(echo "$(now) - $start" | bc)
    start=$(now)
    inside=$(wine "$BENCH" copy "$(winepath -w "$WORK/in.png")" "$(winepath -w "$WORK/host.png")" 2>/dev/null)
    host=$(echo "$(now) - $start" | bc)
    printf 'round %d: convert %.3f s (%d bytes) | host %.3f s with Wine start (%s; %d bytes)\n' "$round" "$magick" \
        "$(stat -c %s "$WORK/magick.png")" "$host" "$inside" "$(stat -c %s "$WORK/host.png")"
done
