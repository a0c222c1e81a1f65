#!/bin/bash
# pdfcontent-dump --display-list on every page of classic copies of the
# Debian manuals, with each form and Type 3 CharProcs stream: no part may
# report or fail, and each equals the model of compare-display-list.py
# over the streams mutool show -b decodes (its inline images' bytes after
# "ID " included); each cut into three streams at token boundaries (the
# tool's --cut) compiles to the same list.
# Usage: content-compile.sh PDFCONTENT_DUMP
set -euo pipefail
DUMP="$1"
HERE="$(cd "$(dirname "$0")" && pwd)"
source "$HERE/peer-common.sh"

peer_manuals >"$WORK/manuals"
while read -r name real <&3; do
    peer_unpack "$real" "$WORK/$name-original.pdf"
    qpdf --object-streams=disable "$WORK/$name-original.pdf" "$WORK/$name.pdf" 2>/dev/null || true
    pdf="$WORK/$name.pdf"
    if ! "$DUMP" --display-list --cut "$pdf" >"$WORK/dump" 2>"$WORK/err"; then
        fail "$name: pdfcontent-dump: $(head -c 300 "$WORK/err")"
        continue
    fi
    if python3 "$HERE/compare-display-list.py" "$WORK/dump" "$pdf" >"$WORK/diff"; then
        echo "ok   $name: $(tail -n 1 "$WORK/diff")"
    else
        fail "$name:"
        head -n 20 "$WORK/diff"
    fi
    rm -f "$pdf" "$WORK/$name-original.pdf" "$WORK/dump"
done 3<"$WORK/manuals"
peer_finish "display lists agree with the streams mutool decodes"
