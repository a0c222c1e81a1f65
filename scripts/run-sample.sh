#!/bin/bash
# The main job on the bundled default: the host stand-in applies every built
# filter to a generated sample image, with parameters that show each effect,
# and writes the results as PNG files and a labelled contact sheet of them
# all (index.png). No window waits for a person: the run ends by itself.
set -euo pipefail
LUMORA_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$LUMORA_ROOT/scripts/build.sh"
source "$LUMORA_ROOT/scripts/wine-env.sh"
lumora_start_display
BUILD="${LUMORA_BUILD:-$LUMORA_ROOT/build}"
OUT="${1:-$LUMORA_ROOT/out}"
mkdir -p "$OUT"
wine "$BUILD/bin/lumorahost.exe" sample "$(winepath -w "$OUT")"
echo "results in $OUT, contact sheet $OUT/index.png"
