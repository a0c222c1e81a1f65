#!/bin/bash
# The integer widths of pdfdoc-dump --fonts on classic copies of the Debian
# manuals against independent numbers: qpdf's Widths arrays, and for the
# unembedded standard fonts the urw-base35 AFM widths of the glyphs their
# encodings name (encodings from python3-reportlab's tables); then generated
# pages of one glyph per Tj against pdftotext -bbox's word boxes.
# Usage: widths.sh PDFDOC_DUMP
set -euo pipefail
DUMP="$1"
HERE="$(cd "$(dirname "$0")" && pwd)"
source "$HERE/../../../../tests/peers/peer-common.sh"
AFMS=/usr/share/fonts/type1/urw-base35
ENCODINGS=/usr/lib/python3/dist-packages/reportlab/pdfbase

peer_manuals >"$WORK/manuals"
while read -r name real <&3; do
    peer_unpack "$real" "$WORK/$name-original.pdf"
    qpdf --object-streams=disable "$WORK/$name-original.pdf" "$WORK/$name.pdf" 2>/dev/null || true
    pdf="$WORK/$name.pdf"
    if ! "$DUMP" --fonts "$pdf" >"$WORK/ours" 2>"$WORK/err"; then
        fail "$name: pdfdoc-dump: $(head -c 300 "$WORK/err")"
        continue
    fi
    qpdf --json=2 "$pdf" "$WORK/theirs.json" 2>/dev/null || true
    if python3 "$HERE/compare-widths.py" "$WORK/ours" "$WORK/theirs.json" "$AFMS" "$ENCODINGS" >"$WORK/diff"; then
        echo "ok   $name: $(tail -n 1 "$WORK/diff")"
    else
        fail "$name:"
        head -n 20 "$WORK/diff"
    fi
    rm -f "$WORK/$name".pdf "$WORK/$name-original.pdf" "$WORK/theirs.json"
done 3<"$WORK/manuals"
if python3 "$HERE/glyph-words.py" "$DUMP" "$WORK" "$ENCODINGS" >"$WORK/diff"; then
    echo "ok   one glyph a word: $(tail -n 1 "$WORK/diff")"
else
    fail "one glyph a word:"
    head -n 20 "$WORK/diff"
fi
peer_finish "widths agree with qpdf, the AFM files and pdftotext"
