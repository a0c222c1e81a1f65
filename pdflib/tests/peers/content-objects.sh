#!/bin/bash
# pdfcontent-dump --objects --expand-forms on every page of classic copies
# of the Debian manuals (R's reference manuals every 10th page) and of
# generated pages (make-content-pages.py) against mutool trace: paths,
# glyph origins, images and their clips in drawing order
# (compare-objects.py); pdftotext -bbox -raw's upright words begin at our
# glyph origins and pdfimages -list lists our images in order
# (compare-words-images.py).
# Usage: content-objects.sh PDFCONTENT_DUMP
set -euo pipefail
DUMP="$1"
HERE="$(cd "$(dirname "$0")" && pwd)"
source "$HERE/peer-common.sh"

# check NAME PDF EVERY: one file, every EVERY-th page.
check() {
    local name="$1" pdf="$2" every="$3"
    if ! "$DUMP" --objects --expand-forms "$pdf" >"$WORK/dump" 2>"$WORK/err"; then
        fail "$name: pdfcontent-dump: $(head -c 300 "$WORK/err")"
        return
    fi
    if grep -q '^ *error 0x' "$WORK/dump"; then
        fail "$name: $(grep -m 1 -B 3 '^ *error 0x' "$WORK/dump" | tr '\n' ' ')"
    fi
    mutool trace "$pdf" >"$WORK/trace" 2>/dev/null || true
    if python3 "$HERE/compare-objects.py" "$WORK/dump" "$WORK/trace" "$every" >"$WORK/diff"; then
        echo "ok   $name: $(tail -n 1 "$WORK/diff")"
    else
        fail "$name:"
        head -n 20 "$WORK/diff"
    fi
    pdftotext -bbox -raw "$pdf" "$WORK/words.html" 2>/dev/null || true
    pdfimages -list "$pdf" >"$WORK/images" 2>/dev/null || true
    if python3 "$HERE/compare-words-images.py" "$WORK/dump" "$WORK/words.html" "$WORK/images" "$every" \
        >"$WORK/diff"; then
        echo "ok   $name: $(tail -n 1 "$WORK/diff")"
    else
        fail "$name: against pdftotext and pdfimages:"
        head -n 20 "$WORK/diff"
    fi
    rm -f "$pdf" "$WORK/dump" "$WORK/trace"
}

peer_content_files check
peer_finish "page-content objects agree with mutool trace, pdftotext and pdfimages"
