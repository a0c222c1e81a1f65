#!/bin/bash
# pdfcore-dump on the Debian manuals against qpdf's JSON of the same files:
# every object's number, generation and value and each stream's raw bytes.
# Files with classic cross-reference tables are compared as they are; every
# manual is also compared as a classic copy that qpdf writes here, and the
# smaller ones dump the same at the smallest memory budget. Files
# that keep cross-reference streams must fail cleanly: status 2 and a
# message, no crash.
# The Wine build's pdfcore-dump.exe, given or found in $LUMORA_WINE_BIN (which
# scripts/native-tests.sh sets when the Wine build is there), must print the
# classic copies byte for byte the same.
# Usage: real-files.sh PDFCORE_DUMP [WINE_PDFCORE_DUMP.exe]
set -euo pipefail
DUMP="$1"
WINE_DUMP="${2:-}"
if [ -z "$WINE_DUMP" ] && [ -f "${LUMORA_WINE_BIN:-}/pdfcore-dump.exe" ]; then
    WINE_DUMP="$LUMORA_WINE_BIN/pdfcore-dump.exe"
fi
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../../.." && pwd)"
source "$HERE/peer-common.sh"

checked=0

# compare NAME FILE: our dump of FILE against qpdf's JSON of it.
compare() {
    local name="$1" file="$2"
    qpdf --json=2 --json-stream-data=inline --decode-level=none "$file" "$WORK/$name.json" 2>/dev/null || true
    if ! "$DUMP" --trailer "$file" >"$WORK/$name.ours" 2>"$WORK/$name.err"; then
        echo "FAIL $name: pdfcore-dump: $(head -c 300 "$WORK/$name.err")"
        failures=$((failures + 1))
        return
    fi
    if ! python3 "$HERE/compare-dump.py" "$WORK/$name.ours" "$WORK/$name.json" >"$WORK/$name.diff"; then
        echo "FAIL $name:"
        head -n 20 "$WORK/$name.diff"
        failures=$((failures + 1))
        return
    fi
    echo "ok   $name: $(tail -n 1 "$WORK/$name.diff")"
    checked=$((checked + 1))
    # Smaller files also at the smallest budget, where the store swaps.
    if [ "$(stat -c %s "$file")" -lt 2000000 ]; then
        if "$DUMP" --trailer --budget 100000 "$file" | cmp -s - "$WORK/$name.ours"; then
            echo "ok   $name: the same at budget 100,000"
        else
            echo "FAIL $name: budget 100,000 prints otherwise"
            failures=$((failures + 1))
        fi
    fi
    rm -f "$WORK/$name.json"
}

n=0
peer_manuals >"$WORK/manuals"
while read -r name real <&3; do
    n=$((n + 1))
    peer_unpack "$real" "$WORK/$name.pdf"
    if peer_classic "$WORK/$name.pdf"; then
        compare "$name" "$WORK/$name.pdf"
    else
        set +e
        "$DUMP" "$WORK/$name.pdf" >/dev/null 2>"$WORK/$name.err"
        status=$?
        set -e
        if [ "$status" -ne 2 ] || ! grep -q "0x" "$WORK/$name.err"; then
            echo "FAIL $name: a cross-reference stream file gave status $status: $(head -c 300 "$WORK/$name.err")"
            failures=$((failures + 1))
        else
            echo "ok   $name: cross-reference streams refused ($(head -c 120 "$WORK/$name.err" | tr -d '\n'))"
        fi
    fi
    qpdf --object-streams=disable "$WORK/$name.pdf" "$WORK/$name-classic.pdf" 2>/dev/null || true
    compare "$name-classic" "$WORK/$name-classic.pdf"
    if [ -n "$WINE_DUMP" ]; then
        # The Wine build must print the same, byte for byte (less CRs).
        # Wine's drive Z: is the root folder.
        classic_path="$WORK/$name-classic.pdf"
        if "$ROOT/scripts/wine-test.sh" "$WINE_DUMP" "Z:${classic_path//\//\\}" 2>/dev/null | tr -d '\r' \
            | cmp -s - <("$DUMP" "$WORK/$name-classic.pdf"); then
            echo "ok   $name-classic: the Wine build prints the same"
        else
            echo "FAIL $name-classic: the Wine build prints otherwise"
            failures=$((failures + 1))
        fi
    fi
    rm -f "$WORK/$name.pdf" "$WORK/$name-classic.pdf" "$WORK/$name".* "$WORK/$name-classic".*
done 3<"$WORK/manuals"
if [ "$n" -eq 0 ]; then
    echo "FAIL: no manuals found (scripts/install-deps.sh installs them)"
    exit 1
fi
echo "$checked passed, $failures failed"
[ "$failures" -eq 0 ]
