#!/bin/bash
# Host runs that must end cleanly under load: RUNS runs of the host
# executable (2000), JOBS at a time (5), cycling through commands whose
# modules start band workers (a filter with 15 workers and with the default
# count, help's default run, the Targa write and read, the GIF export),
# beside stress-ng --cpu 0 unless the caller runs it already
# (LUMORA_STRESS_RUNNING=1). Every run must exit 0, leave its output and
# print no Wine client error; a run still going after HUNG seconds counts
# as hung. Usage: host-exit-loop.sh [runs] [jobs]
set -uo pipefail
LUMORA_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
RUNS="${1:-2000}"
JOBS="${2:-5}"
HUNG="${LUMORA_HUNG_SECONDS:-300}"
source "$LUMORA_ROOT/scripts/wine-env.sh"
BUILD="${LUMORA_BUILD:-$LUMORA_ROOT/build}"
HOST="$BUILD/bin/lumorahost.exe"
[ -x "$HOST" ] || { echo "no $HOST: build first" >&2; exit 1; }
lumora_make_template_prefix
lumora_start_display || exit 1

work="$(mktemp -d)"
stress=""
cleanup() {
    [ -z "$stress" ] || { kill "$stress" 2>/dev/null; wait "$stress" 2>/dev/null; }
    rm -rf "$work"
}
trap cleanup EXIT
if [ "${LUMORA_STRESS_RUNNING:-0}" != 1 ]; then
    stress-ng --cpu 0 --quiet &
    stress=$!
fi

# A 256 x 256 RGB picture, made here with the standard library alone.
python3 - "$work/in.png" <<'PY'
import struct, sys, zlib
w = h = 256
rows = b"".join(b"\0" + bytes(v for x in range(w)
                              for v in ((x * 7 + y * 3) & 255, (x ^ y) & 255, (x * y >> 4) & 255))
                for y in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY
w() { lumora_windows_path "$1"; }
IN="$(w "$work/in.png")"
# The Targa file the reads take.
wine "$HOST" write tgafile --in "$IN" --out "$(w "$work/in.tga")" BtDp=32 >/dev/null 2>&1 ||
    { echo "the first Targa write failed" >&2; exit 1; }

export HOST IN HUNG work
one() {
    local n="$1" out args
    case $((n % 6)) in
    0) out="$work/run-$n.png"; args=(run vortex --in "$IN" --out "$(w "$out")" --threads 15 Angl=200) ;;
    1) out=""; args=(help vortex) ;;
    2) out="$work/run-$n.png"; args=(run lighting --in "$IN" --out "$(w "$out")") ;;
    3) out="$work/run-$n.tga"; args=(write tgafile --in "$IN" --out "$(w "$out")" BtDp=24) ;;
    4) out="$work/run-$n.png"; args=(read tgafile --in "$(w "$work/in.tga")" --out "$(w "$out")") ;;
    5) out="$work/run-$n.gif"; args=(export indexedexport --in "$IN" --out "$(w "$out")") ;;
    esac
    timeout -k 10 "$HUNG" wine "$HOST" "${args[@]}" >"$work/out-$n.txt" 2>"$work/err-$n.txt"
    local status=$?
    local why=""
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then why="hung"
    elif [ "$status" -ne 0 ]; then why="exit $status"
    elif [ -n "$out" ] && [ ! -s "$out" ]; then why="no output"
    elif grep -q "wine client error" "$work/err-$n.txt"; then why="wine client error"
    fi
    if [ -n "$why" ]; then
        { echo "run $n (${args[*]}): $why"; head -5 "$work/err-$n.txt"; } >>"$work/failures.txt"
    fi
    rm -f "$work/out-$n.txt" "$work/err-$n.txt" ${out:+"$out"}
}
export -f one w lumora_windows_path

start=$(date +%s)
seq "$RUNS" | xargs -P "$JOBS" -I{} bash -c 'one {}' 2> >(grep -v 'setlocale' >&2)
seconds=$(($(date +%s) - start))
failed=0
[ ! -f "$work/failures.txt" ] || failed=$(grep -c '^run ' "$work/failures.txt")
echo "host runs: $((RUNS - failed)) of $RUNS ended with 0 ($JOBS at a time, $seconds s)"
if [ "$failed" -ne 0 ]; then
    head -60 "$work/failures.txt"
    exit 1
fi
