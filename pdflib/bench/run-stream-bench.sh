#!/bin/bash
# The file-stream benchmark natively (optimised, without sanitizers) and
# under Wine (the i686 build's pdflib_stream_bench.exe), with dd bs=4096
# over the same cached 64 MiB file beside them.
# Usage: pdflib/bench/run-stream-bench.sh [rounds]   (LUMORA_BUILD: the i686 build)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${LUMORA_BUILD:-$ROOT/build}"
ROUNDS="${1:-5}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
FILE="$WORK/stream-bench.bin"
head -c $((64 << 20)) /dev/urandom >"$FILE"
cat "$FILE" >/dev/null

echo "== dd bs=4096"
for i in $(seq "$ROUNDS"); do dd if="$FILE" of=/dev/null bs=4096 2>&1 | tail -1; done

echo "== native"
SOURCES=$(ls "$ROOT"/pdflib/core/*.cpp "$ROOT"/pdflib/content/*.cpp "$ROOT"/pdflib/document/*.cpp | grep -v 'Win\.cpp$')
clang++ -std=c++17 -O2 -m32 -msse2 -I"$ROOT" "$ROOT/pdflib/bench/StreamBench.cpp" $SOURCES -o "$WORK/stream-bench"
"$WORK/stream-bench" "$FILE" "$ROUNDS"

echo "== Wine"
source "$ROOT/scripts/wine-env.sh"
wine "$BUILD/bin/pdflib_stream_bench.exe" "Z:$(echo "$FILE" | tr / '\\')" "$ROUNDS" 2>/dev/null
