#!/bin/bash
# The main job on the bundled default: the host stand-in applies every built
# filter to a generated sample image, with parameters that show each effect,
# and writes the results as PNG files and a labelled contact sheet of them
# all (index.png); then the sample is exported as a GIF, written and read
# back as a Targa file, and its paths are exported. No window waits for a
# person: the run ends by itself.
set -euo pipefail
LUMORA_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$LUMORA_ROOT/scripts/build.sh"
source "$LUMORA_ROOT/scripts/wine-env.sh"
lumora_start_display
BUILD="${LUMORA_BUILD:-$LUMORA_ROOT/build}"
OUT="${1:-$LUMORA_ROOT/out}"
mkdir -p "$OUT"
HOST="$BUILD/bin/lumorahost.exe"
WOUT="$(winepath -w "$OUT")"
wine "$HOST" sample "$WOUT"
wine "$HOST" export indexedexport --in "$WOUT\\sample.png" --out "$WOUT\\sample.gif"
wine "$HOST" write tgafile --in "$WOUT\\sample.png" --out "$WOUT\\sample.tga"
wine "$HOST" read tgafile --in "$WOUT\\sample.tga" --out "$WOUT\\sample-tga.png"
wine "$HOST" export curvesave --in "$WOUT\\sample.png" --out "$WOUT\\sample.dl" --choice 1
echo "results in $OUT, contact sheet $OUT/index.png; sample.gif, sample.tga (read back: sample-tga.png), sample.dl"
