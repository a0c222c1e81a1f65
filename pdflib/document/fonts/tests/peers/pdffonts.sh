#!/bin/bash
# pdfdoc-dump --fonts on classic copies of the Debian manuals against
# pdffonts: for every font object, its name, its type (from the subtype and,
# for a Type0 font, its descendant's), its encoding (our index in pdffonts'
# words; pdffonts' Builtin, read from an embedded program, is taken for the
# Standard index) and whether it is embedded (Type 3 fonts always; a Type0
# font by its descendant).
# Usage: pdffonts.sh PDFDOC_DUMP
set -euo pipefail
DUMP="$1"
HERE="$(cd "$(dirname "$0")" && pwd)"
source "$HERE/../../../../tests/peers/peer-common.sh"

peer_manuals >"$WORK/manuals"
while read -r name real <&3; do
    peer_unpack "$real" "$WORK/$name-original.pdf"
    qpdf --object-streams=disable "$WORK/$name-original.pdf" "$WORK/$name.pdf" 2>/dev/null || true
    pdf="$WORK/$name.pdf"
    if ! "$DUMP" --fonts "$pdf" >"$WORK/ours" 2>"$WORK/err"; then
        fail "$name: pdfdoc-dump: $(head -c 300 "$WORK/err")"
        continue
    fi
    pdffonts "$pdf" >"$WORK/theirs" 2>/dev/null || true
    if python3 "$HERE/compare-fonts.py" "$WORK/ours" "$WORK/theirs" >"$WORK/diff"; then
        echo "ok   $name: $(tail -n 1 "$WORK/diff")"
    else
        fail "$name:"
        head -n 20 "$WORK/diff"
    fi
    rm -f "$WORK/$name".pdf "$WORK/$name-original.pdf"
done 3<"$WORK/manuals"
peer_finish "fonts agree with pdffonts"
