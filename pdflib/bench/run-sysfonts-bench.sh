#!/bin/bash
# PDAFMRead with attributes and 600 entries over the 35 AFM files of
# fonts-urw-base35 (28,609 metrics lines), beside a plain fgets loop over
# the same files in the same program: natively (optimised, without
# sanitizers) and under Wine (the i686 build's pdflib-sysfonts.exe); and
# fontTools' afmLib reading the same files.
# Usage: pdflib/bench/run-sysfonts-bench.sh [rounds]   (LUMORA_BUILD: the i686 build)
set -euo pipefail
ROUNDS="${1:-20}"
source "$(dirname "$0")/bench-common.sh"
"$ROOT/scripts/install-deps.sh" >/dev/null
URW=/usr/share/fonts/type1/urw-base35
files=("$URW"/*.afm)
cat "${files[@]}" >/dev/null
echo "== ${#files[@]} files, $(cat "${files[@]}" | grep -c '^C ') metrics lines, $(cat "${files[@]}" | wc -c) bytes"

echo "== native"
bench_native "$WORK/pdflib-sysfonts" "$ROOT/pdflib/document/sysfonts/tools/SysFontTool.cpp"
"$WORK/pdflib-sysfonts" bench "$ROUNDS" "${files[@]}"

echo "== Wine"
source "$ROOT/scripts/wine-env.sh"
winfiles=()
for f in "${files[@]}"; do winfiles+=("$(winpath "$f")"); done
wine "$BUILD/bin/pdflib-sysfonts.exe" bench "$ROUNDS" "${winfiles[@]}" 2>/dev/null

echo "== fontTools afmLib"
/usr/bin/python3 - "$ROUNDS" "${files[@]}" <<'PY'
import sys, time
from fontTools import afmLib
rounds, files = int(sys.argv[1]), sys.argv[2:]
times = []
for _ in range(min(rounds, 5)):
    start = time.perf_counter()
    for f in files:
        afmLib.AFM(f)
    times.append(time.perf_counter() - start)
times.sort()
print("afmLib: best %.3f s  median %.3f s" % (times[0], times[len(times) // 2]))
PY
