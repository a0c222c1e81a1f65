#!/bin/bash
# Every stream of the classic copies of the Debian manuals (written here by
# qpdf --object-streams=disable) read decoded through the filter chain
# against qpdf's JSON data at --decode-level=generalized, and the JPEG and
# CCITT fax streams qpdf keeps encoded against djpeg and libtiff
# (compare-streams.py).
# With the Wine build's pdflib-filter.exe as a second argument, that build
# must print the same for every file.
# Usage: decoded-streams.sh PDFLIB_FILTER [WINE_PDFLIB_FILTER.exe]
set -euo pipefail
TOOL="$1"
WINE_TOOL="${2:-}"
HERE="$(cd "$(dirname "$0")" && pwd)"
source "$HERE/peer-common.sh"

n=0
peer_manuals >"$WORK/manuals"
while read -r name real <&3; do
    n=$((n + 1))
    peer_unpack "$real" "$WORK/$name.pdf"
    qpdf --object-streams=disable "$WORK/$name.pdf" "$WORK/classic.pdf" 2>/dev/null || true
    qpdf --json=2 --json-stream-data=inline --decode-level=generalized "$WORK/classic.pdf" "$WORK/classic.json" \
        2>/dev/null || true
    if ! "$TOOL" streams "$WORK/classic.pdf" >"$WORK/ours" 2>"$WORK/err"; then
        echo "FAIL $name: $(head -c 300 "$WORK/err")"
        failures=$((failures + 1))
    elif python3 "$HERE/compare-streams.py" "$WORK/ours" "$WORK/classic.json" "$WORK/classic.pdf" "$TOOL" \
        >"$WORK/diff"; then
        echo "ok   $name: $(tail -n 1 "$WORK/diff")"
    else
        echo "FAIL $name:"
        head -n 20 "$WORK/diff"
        failures=$((failures + 1))
    fi
    if [ -n "$WINE_TOOL" ]; then
        if wine "$WINE_TOOL" streams "$(winepath -w "$WORK/classic.pdf")" 2>/dev/null | tr -d '\r' |
            cmp -s - "$WORK/ours"; then
            echo "ok   $name: the Wine build prints the same"
        else
            echo "FAIL $name: the Wine build prints otherwise"
            failures=$((failures + 1))
        fi
    fi
    rm -f "$WORK/$name.pdf" "$WORK/classic.pdf" "$WORK/classic.json" "$WORK/ours"
done 3<"$WORK/manuals"
if [ "$n" -eq 0 ]; then
    echo "FAIL: no manuals found (scripts/install-deps.sh installs them)"
    exit 1
fi
echo "$n files, $failures failed"
[ "$failures" -eq 0 ]
