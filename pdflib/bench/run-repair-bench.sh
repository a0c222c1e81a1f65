#!/bin/bash
# Repair of the shifted classic copy of R's full reference manual (7 bytes
# inserted after the header line, so every offset is wrong and the open
# falls back to the repair), natively (optimised, without sanitizers) and
# under Wine (the i686 build's pdflib_repair_bench.exe), with mutool and
# qpdf recovering the same file in the same run.
# Usage: pdflib/bench/run-repair-bench.sh [rounds]   (LUMORA_BUILD: the i686 build)
set -euo pipefail
ROUNDS="${1:-5}"
source "$(dirname "$0")/bench-common.sh"

qpdf --object-streams=disable /usr/share/R/doc/manual/fullrefman.pdf "$WORK/classic.pdf"
python3 - "$WORK/classic.pdf" "$WORK/shifted.pdf" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
line = data.index(b'\n') + 1
open(sys.argv[2], 'wb').write(data[:line] + b'%shift\n' + data[line:])
PY
PDF="$WORK/shifted.pdf"
cat "$PDF" >/dev/null
echo "== $(stat -c %s "$PDF") bytes"

echo "== building the native benchmark"
bench_native "$WORK/repair-bench" "$ROOT/pdflib/bench/RepairBench.cpp"

echo "-- whole commands"
echo "ours, native (both phases):    $(wall_seconds "$WORK/repair-bench" "$PDF" 1)"
echo "mutool show F trailer:         $(wall_seconds mutool show "$PDF" trailer)"
echo "qpdf --show-object=trailer:    $(wall_seconds qpdf --show-object=trailer "$PDF")"
echo "-- timed inside, native"
"$WORK/repair-bench" "$PDF" "$ROUNDS"
echo "-- timed inside, Wine"
if [ -f "$BUILD/bin/pdflib_repair_bench.exe" ]; then
    source "$ROOT/scripts/wine-env.sh"
    wine "$BUILD/bin/pdflib_repair_bench.exe" "$(winpath "$PDF")" "$ROUNDS" 2>/dev/null
else
    echo "(no $BUILD/bin/pdflib_repair_bench.exe)"
fi
