#!/bin/bash
# Repair of the shifted classic copy of R's full reference manual (7 bytes
# inserted after the header line, so every offset is wrong and the open
# falls back to the repair), natively (optimised, without sanitizers) and
# under Wine (the i686 build's pdflib_repair_bench.exe), with mutool and
# qpdf recovering the same file in the same run.
# Usage: pdflib/bench/run-repair-bench.sh [rounds]   (LUMORA_BUILD: the i686 build)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${LUMORA_BUILD:-$ROOT/build}"
ROUNDS="${1:-5}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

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
SOURCES=$(ls "$ROOT"/pdflib/core/*.cpp "$ROOT"/pdflib/core/*/*.cpp "$ROOT"/pdflib/content/*.cpp \
    "$ROOT"/pdflib/document/*.cpp | grep -v 'Win\.cpp$')
clang++ -std=c++17 -O2 -m32 -msse2 -I"$ROOT" "$ROOT/pdflib/bench/RepairBench.cpp" $SOURCES -lz -o "$WORK/repair-bench"

# seconds COMMAND...: the wall time of each of ROUNDS runs, output discarded.
seconds() {
    local times="" i start end
    for i in $(seq "$ROUNDS"); do
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || true
        end=$(date +%s.%N)
        times="$times $(echo "$end - $start" | bc)"
    done
    echo "$times" | tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{a[NR]=$1} END {printf "min %.3f s  median %.3f s  max %.3f s\n", a[1], a[int((NR+1)/2)], a[NR]}'
}

echo "-- whole commands"
echo "ours, native (both phases):    $(seconds "$WORK/repair-bench" "$PDF" 1)"
echo "mutool show F trailer:         $(seconds mutool show "$PDF" trailer)"
echo "qpdf --show-object=trailer:    $(seconds qpdf --show-object=trailer "$PDF")"
echo "-- timed inside, native"
"$WORK/repair-bench" "$PDF" "$ROUNDS"
echo "-- timed inside, Wine"
if [ -f "$BUILD/bin/pdflib_repair_bench.exe" ]; then
    source "$ROOT/scripts/wine-env.sh"
    wine "$BUILD/bin/pdflib_repair_bench.exe" "Z:$(echo "$PDF" | tr / '\\')" "$ROUNDS" 2>/dev/null
else
    echo "(no $BUILD/bin/pdflib_repair_bench.exe)"
fi
