#!/bin/bash
# The integer widths of pdfdoc-dump --fonts on classic copies of the Debian
# manuals against independent numbers: qpdf's Widths arrays, and for the
# unembedded standard fonts the urw-base35 AFM widths of the glyphs their
# encodings name (encodings from python3-reportlab's tables); then generated
# pages of one glyph per Tj against pdftotext -bbox's word boxes.
# Usage: widths.sh PDFDOC_DUMP
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
source "$HERE/font-peers.sh"
AFMS=/usr/share/fonts/type1/urw-base35
ENCODINGS=/usr/lib/python3/dist-packages/reportlab/pdfbase

check() {
    qpdf --json=2 "$2" "$WORK/theirs.json" 2>/dev/null || true
    peer_compare "$1" python3 "$HERE/compare-widths.py" "$WORK/ours" "$WORK/theirs.json" "$AFMS" "$ENCODINGS"
    rm -f "$WORK/theirs.json"
}
peer_font_dumps "$1" check
peer_compare "one glyph a word" python3 "$HERE/glyph-words.py" "$1" "$WORK" "$ENCODINGS"
peer_finish "widths agree with qpdf, the AFM files and pdftotext"
