#!/bin/bash
# The main job on the bundled default: the host stand-in applies every built
# filter to a generated sample image, with parameters that show each effect,
# exports the sample as a GIF and writes it as a Targa file read back, and
# writes the results and a contact sheet of them all (index.png), each cell
# labelled with the module's menu name and folder; then pen paths given as
# text are exported as a paths file. No window waits for a person: the run
# ends by itself.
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
# Two pen paths in the text --paths reads: a triangle and an open curve,
# placed in fractions of the image.
cat >"$OUT/sample-paths.txt" <<'PATHS'
path Triangle
closed 3
knot 2 0.25,0.25 0.25,0.25 0.25,0.25
knot 2 0.75,0.25 0.75,0.25 0.75,0.25
knot 2 0.5,0.75 0.5,0.75 0.5,0.75
path Curve
open 2
knot 5 0.125,0.5 0.125,0.5 0.25,0.375
knot 4 0.875,0.5 0.75,0.625 0.875,0.5
PATHS
wine "$HOST" export curvesave --in "$WOUT\\sample.png" --out "$WOUT\\sample.dl" --paths "$WOUT\\sample-paths.txt" --choice 1
echo "results in $OUT, contact sheet $OUT/index.png; sample.gif, sample.tga (read back: sample-tga.png), sample.dl"
