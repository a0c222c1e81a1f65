#!/bin/bash
# GetByte over the buffered stream and dictionary Set/Get pairs beside
# getc_unlocked and std::map (bench/VRSBench.cpp): natively, built here
# optimised and without sanitizers, then the Wine build's vrs_bench.exe
# ($LUMORA_WINE_BIN or build/bin). Each figure is the best of five runs.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../../.." && pwd)"
BIN="${LUMORA_WINE_BIN:-$ROOT/build/bin}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
VRS="$ROOT/pagereader/vrs"
clang++ -std=c++17 -O2 -m32 -msse2 -mfpmath=sse -I"$ROOT" "$VRS/bench/VRSBench.cpp" \
    "$VRS"/{VRSObject,VRSPlatform,VRSMemory,VRSDictionary,VRSStream}.cpp -o "$WORK/vrs_bench"
echo "natively:"
"$WORK/vrs_bench" "$WORK/data.bin"
if [ -x "$BIN/vrs_bench.exe" ]; then
    source "$ROOT/scripts/wine-env.sh" >/dev/null 2>&1 || true
    echo "under Wine:"
    wine "$BIN/vrs_bench.exe" "$(winepath -w "$WORK/data.bin" 2>/dev/null)" 2>/dev/null
fi
