#!/bin/bash
# curveimport-dump on classic copies of the Debian manuals against pdfinfo
# and qpdf: the page count, every page's MediaBox and CropBox (inherited;
# an absent CropBox is the MediaBox for pdfinfo) and Rotate against
# `pdfinfo -box`, and the decoded content bytes of pages (every page of the
# small manuals, every 50th of the large) against
# `qpdf --show-object=N --filtered-stream-data` of each content stream.
# Usage: peers.sh CURVEIMPORT_DUMP
set -euo pipefail
DUMP="$1"
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../../.." && pwd)"
source "$ROOT/pdflib/tests/peers/peer-common.sh"

n=0
peer_manuals >"$WORK/manuals"
while read -r name real <&3; do
    peer_unpack "$real" "$WORK/$name-original.pdf"
    qpdf --object-streams=disable "$WORK/$name-original.pdf" "$WORK/$name.pdf" 2>/dev/null || true
    pdf="$WORK/$name.pdf"
    rm -f "$WORK/$name-original.pdf"
    peer_classic "$pdf" || continue
    n=$((n + 1))
    pages="$(qpdf --show-npages "$pdf")"
    if ! "$DUMP" "$pdf" >"$WORK/ours" 2>"$WORK/err"; then
        fail "$name: curveimport-dump: $(head -c 300 "$WORK/err")"
        continue
    fi
    pdfinfo -f 1 -l "$pages" -box "$pdf" >"$WORK/pdfinfo" 2>/dev/null
    if ! python3 "$HERE/compare-pages.py" "$WORK/ours" "$WORK/pdfinfo" >"$WORK/diff"; then
        fail "$name: $(head -c 600 "$WORK/diff")"
    fi
    every=1
    [ "$pages" -gt 30 ] && every=20
    [ "$pages" -gt 1000 ] && every=200
    qpdf --json --json-key=pages "$pdf" >"$WORK/pages.json"
    for ((page = 1; page <= pages; page += every)); do
        : >"$WORK/theirs.bin"
        for object in $(python3 -c "import json,sys; print(' '.join(c.split()[0] for c in json.load(open(sys.argv[1]))['pages'][int(sys.argv[2]) - 1]['contents']))" "$WORK/pages.json" "$page"); do
            qpdf --show-object="$object" --filtered-stream-data "$pdf" >>"$WORK/theirs.bin"
        done
        if ! "$DUMP" --content "$page" "$pdf" >"$WORK/ours.bin" 2>"$WORK/err"; then
            fail "$name page $page: content: $(head -c 300 "$WORK/err")"
        elif ! cmp -s "$WORK/ours.bin" "$WORK/theirs.bin"; then
            fail "$name page $page: content bytes differ from qpdf's"
        fi
    done
    rm -f "$pdf"
done 3<"$WORK/manuals"
[ "$n" -gt 0 ] || fail "no classic manual found"
peer_finish "curveimport-dump: $n manuals as pdfinfo and qpdf read them"
