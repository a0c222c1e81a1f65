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
NAMES="/GB-EUC-H /GB-EUC-V /GBpc-EUC-H /B5pc-H /B5pc-V /ETen-B5-H /ETen-B5-V /CNS-EUC-H /CNS-EUC-V
/83pv-RKSJ-H /90ms-RKSJ-H /90ms-RKSJ-V /90pv-RKSJ-H /90msp-RKSJ-H /90msp-RKSJ-V /Add-RKSJ-H /Add-RKSJ-V
/Ext-RKSJ-H /Ext-RKSJ-V /RKSJ-H /RKSJ-V /Hojo-EUC-H /Hojo-EUC-V /KSC-EUC-H /KSC-EUC-V /KSCms-UHC-H
/KSCms-UHC-V /KSCpc-EUC-H /KSCpc-EUC-V /KSC-Johab-H /KSC-Johab-V /Identity-H /Identity-V"

echo "== ghostscript (whole process)"
echo "load the CMaps   $(wall_seconds gs -q -dNODISPLAY -c "[$NAMES] {/CMap findresource pop} forall quit")"
echo "start and quit   $(wall_seconds gs -q -dNODISPLAY -c quit)"

echo "== native"
bench_native "$WORK/pdflib-fonts" "$ROOT/pdflib/document/fonts/tools/FontTool.cpp"
"$WORK/pdflib-fonts" bench "$ROUNDS"

echo "== Wine"
source "$ROOT/scripts/wine-env.sh"
wine "$BUILD/bin/pdflib-fonts.exe" bench "$ROUNDS" 2>/dev/null
