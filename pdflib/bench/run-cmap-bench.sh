#!/bin/bash
# Parsing and compiling the 33 named CMaps, beside ghostscript loading the
# same CMap resources: natively (optimised, without sanitizers) and under
# Wine (the i686 build's pdflib-fonts.exe), both timed inside the program;
# ghostscript's start-up alone is timed and taken off its figure.
# Usage: pdflib/bench/run-cmap-bench.sh [rounds]   (LUMORA_BUILD: the i686 build)
set -euo pipefail
ROUNDS="${1:-7}"
source "$(dirname "$0")/bench-common.sh"
command -v gs >/dev/null || "$ROOT/scripts/install-deps.sh"

echo "== native"
bench_native "$WORK/pdflib-fonts" "$ROOT/pdflib/document/fonts/tools/FontTool.cpp"
NAMES="$("$WORK/pdflib-fonts" names | sed 's|^|/|' | tr '\n' ' ')"
"$WORK/pdflib-fonts" bench "$ROUNDS"

echo "== ghostscript (whole process)"
echo "load the CMaps   $(wall_seconds gs -q -dNODISPLAY -c "[$NAMES] {/CMap findresource pop} forall quit")"
echo "start and quit   $(wall_seconds gs -q -dNODISPLAY -c quit)"

echo "== Wine"
source "$ROOT/scripts/wine-env.sh"
wine "$BUILD/bin/pdflib-fonts.exe" bench "$ROUNDS" 2>/dev/null
