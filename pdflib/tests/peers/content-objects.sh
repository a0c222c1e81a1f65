#!/bin/bash
# pdfcontent-dump --objects --expand-forms on every page of classic copies
# of the Debian manuals (R's reference manuals every 10th page) and of
# generated pages (make-content-pages.py) against mutool trace: paths,
# glyph origins, images and their clips in drawing order
# (compare-objects.py); pdftotext -bbox -raw's upright words begin at our
# glyph origins and pdfimages -list lists our images in order
# (compare-words-images.py). mutool is asked for the compared pages only.
# LUMORA_PEER_SHARD=K/N runs part K of N (peer_share).
# Usage: content-objects.sh PDFCONTENT_DUMP
set -euo pipefail
DUMP="$1"
HERE="$(cd "$(dirname "$0")" && pwd)"
source "$HERE/peer-common.sh"

# check NAME PDF EVERY FIRST LAST: one file's pages FIRST to LAST ("-" all),
# every EVERY-th page of the file compared.
check() {
    local name="$1" pdf="$2" every="$3" first="$4" last="$5" range=() pages span
    span="$(peer_range "$first" "$last")"
    if [ "$first" != - ]; then
        range=(-f $((first + 1)) -l $((last + 1)))
        pages="$(seq $((first + 1)) 1 $((last + 1)) | awk -v every="$every" '($1 - 1) % every == 0' | paste -sd,)"
    else
        first=0
        pages=1-N
    fi
    if ! "$DUMP" --objects --expand-forms "$pdf" $span >"$WORK/dump" 2>"$WORK/err"; then
        fail "$name: pdfcontent-dump: $(head -c 300 "$WORK/err")"
        return
    fi
    if grep -q '^ *error 0x' "$WORK/dump"; then
        fail "$name: $(grep -m 1 -B 3 '^ *error 0x' "$WORK/dump" | tr '\n' ' ')"
    fi
    mutool trace "$pdf" "$pages" >"$WORK/trace" 2>/dev/null || true
    if python3 "$HERE/compare-objects.py" "$WORK/dump" "$WORK/trace" "$every" >"$WORK/diff"; then
        echo "ok   $name: $(tail -n 1 "$WORK/diff")"
    else
        fail "$name:"
        head -n 20 "$WORK/diff"
    fi
    pdftotext -bbox -raw "${range[@]}" "$pdf" "$WORK/words.html" 2>/dev/null || true
    pdfimages -list "${range[@]}" "$pdf" >"$WORK/images" 2>/dev/null || true
    if python3 "$HERE/compare-words-images.py" "$WORK/dump" "$WORK/words.html" "$WORK/images" "$every" "$first" \
        >"$WORK/diff"; then
        echo "ok   $name: $(tail -n 1 "$WORK/diff")"
    else
        fail "$name: against pdftotext and pdfimages:"
        head -n 20 "$WORK/diff"
    fi
    rm -f "$WORK/dump" "$WORK/trace" "$WORK/words.html"
}

peer_content_files check
peer_finish "page-content objects agree with mutool trace, pdftotext and pdfimages"
