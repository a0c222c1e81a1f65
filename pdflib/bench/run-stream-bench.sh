#!/bin/bash
# The file-stream benchmark natively (optimised, without sanitizers) and
# under Wine (the i686 build's pdflib_stream_bench.exe), with dd bs=4096
# over the same cached 64 MiB file beside them.
# Usage: pdflib/bench/run-stream-bench.sh [rounds]   (LUMORA_BUILD: the i686 build)
set -euo pipefail
ROUNDS="${1:-5}"
source "$(dirname "$0")/bench-common.sh"
FILE="$WORK/stream-bench.bin"
head -c $((64 << 20)) /dev/urandom >"$FILE"
cat "$FILE" >/dev/null

echo "== dd bs=4096"
for i in $(seq "$ROUNDS"); do dd if="$FILE" of=/dev/null bs=4096 2>&1 | tail -1; done

echo "== native"
bench_native "$WORK/stream-bench" "$ROOT/pdflib/bench/StreamBench.cpp"
"$WORK/stream-bench" "$FILE" "$ROUNDS"

echo "== Wine"
source "$ROOT/scripts/wine-env.sh"
wine "$BUILD/bin/pdflib_stream_bench.exe" "$(winpath "$FILE")" "$ROUNDS" 2>/dev/null
