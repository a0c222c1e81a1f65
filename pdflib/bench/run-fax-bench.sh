#!/bin/bash
# The fax benchmark: G4 decoding of 20 pages of a manual rendered by mutool
# at 300 dpi (2550 x 3300) and thresholded to one bit, natively (optimised,
# without sanitizers) and under Wine (the i686 build's
# pdflib_fax_bench.exe), with libtiff's decoding of the same pages beside
# them: tiffcp -c none of the G4 file, net of tiffcp -c none of the
# uncompressed one.
# Usage: pdflib/bench/run-fax-bench.sh [rounds]   (LUMORA_BUILD: the i686 build)
set -euo pipefail
ROUNDS="${1:-5}"
source "$(dirname "$0")/bench-common.sh"

mutool draw -q -r 300 -o "$WORK/page%03d.png" /usr/share/R/doc/manual/R-intro.pdf 1-20 2>/dev/null
for png in "$WORK"/page*.png; do
    convert "$png" -colorspace Gray -threshold 60% -depth 1 -compress none "${png%.png}.tif"
done
tiffcp -c none -r 100000 "$WORK"/page*.tif "$WORK/raw.tif"
tiffcp -c g4 -r 100000 "$WORK"/page*.tif "$WORK/g4.tif"
# The benchmark's pages: width, height, length and the G4 strip of each.
python3 - "$WORK/g4.tif" "$WORK/pages.bin" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
assert data[:2] == b'II'
out = bytearray()
ifd = struct.unpack_from('<I', data, 4)[0]
while ifd:
    n = struct.unpack_from('<H', data, ifd)[0]
    tags = {}
    for i in range(n):
        tag, typ, count, value = struct.unpack_from('<HHII', data, ifd + 2 + 12 * i)
        if typ == 3 and count == 1:
            value &= 0xFFFF
        tags[tag] = value
    assert tags[259] == 4 and tags[278] >= tags[257]
    strip = data[tags[273]:tags[273] + tags[279]]
    out += struct.pack('<III', tags[256], tags[257], len(strip)) + strip
    ifd = struct.unpack_from('<I', data, ifd + 2 + 12 * n)[0]
open(sys.argv[2], 'wb').write(out)
PY
PIXELS=$(python3 -c "
import struct
d = open('$WORK/pages.bin', 'rb').read(); at = 0; p = 0
while at < len(d):
    w, h, n = struct.unpack_from('<III', d, at); p += w * h; at += 12 + n
print(p)")
cat "$WORK/raw.tif" "$WORK/g4.tif" >/dev/null

echo "== libtiff (tiffcp -c none, net of the uncompressed copy)"
rates=()
for i in $(seq "$ROUNDS"); do
    copy=$(tiffcp_seconds "$WORK/raw.tif")
    coded=$(tiffcp_seconds "$WORK/g4.tif")
    rates+=("$(echo "$PIXELS / ($coded - $copy) / 1000000" | bc -l)")
done
printf '%s\n' "${rates[@]}" | sort -g | awk -v name="G4 pages, libtiff" \
    '{ r[NR] = $1 } END { printf "%-34s best %8.1f MP/s  median %8.1f MP/s\n", name, r[NR], r[int((NR + 1) / 2)] }'

echo "== native"
bench_native "$WORK/fax-bench" "$ROOT/pdflib/bench/FaxBench.cpp"
"$WORK/fax-bench" "$WORK/pages.bin" "$ROUNDS"

echo "== Wine"
source "$ROOT/scripts/wine-env.sh"
wine "$BUILD/bin/pdflib_fax_bench.exe" "$(winpath "$WORK/pages.bin")" "$ROUNDS" 2>/dev/null
