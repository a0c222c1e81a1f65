#!/bin/bash
# Every stream of the classic copies of the Debian manuals (written here by
# qpdf --object-streams=disable) read decoded through the filter chain
# against qpdf's JSON data at --decode-level=generalized (compare-streams.py);
# the JPEG images qpdf keeps encoded against mutool show -b: grey samples
# within 1, colour within 3, the mean difference under 0.1.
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
    elif python3 "$HERE/compare-streams.py" "$WORK/ours" "$WORK/classic.json" "$WORK/jpegs" >"$WORK/diff"; then
        echo "ok   $name: $(tail -n 1 "$WORK/diff")"
        while read -r number generation width height; do
            mutool show -b "$WORK/classic.pdf" "$number" >"$WORK/theirs.bin" 2>/dev/null
            if ! "$TOOL" stream "$WORK/classic.pdf" "$number" "$WORK/ours.bin" 2>"$WORK/err"; then
                echo "FAIL $name: JPEG $number: $(head -c 200 "$WORK/err")"
                failures=$((failures + 1))
            elif result="$(python3 - "$WORK/ours.bin" "$WORK/theirs.bin" "$width" "$height" <<'PY'
import sys
ours = open(sys.argv[1], "rb").read()
theirs = open(sys.argv[2], "rb").read()
pixels = int(sys.argv[3]) * int(sys.argv[4])
if len(ours) != len(theirs) or not ours:
    print("%d bytes against mutool's %d" % (len(ours), len(theirs)))
    sys.exit(1)
bound = 1 if len(ours) <= pixels else 3
differences = [abs(a - b) for a, b in zip(ours, theirs)]
worst, mean = max(differences), sum(differences) / len(differences)
print("largest difference %d, mean %.4f" % (worst, mean))
sys.exit(0 if worst <= bound and mean < 0.1 else 1)
PY
)"; then
                echo "ok   $name: JPEG $number against mutool: $result"
            else
                echo "FAIL $name: JPEG $number against mutool: $result"
                failures=$((failures + 1))
            fi
        done <"$WORK/jpegs"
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
