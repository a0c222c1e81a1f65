#!/bin/bash
# pdfdoc-dump on classic copies of the Debian manuals against mutool and
# pdfinfo: every page's object number (`mutool show F pages`), MediaBox and
# CropBox rounded to the nearest point and rotation (`pdfinfo -box`), and the
# annotations' objects and subtypes (`mutool show F pages/N/Annots`) of
# every page of the smaller manuals and of every 25th page of the larger.
# Then generated thumbnails against the PNGs of `mutool extract`. The Wine
# build's pdfdoc-dump.exe, given or found in $LUMORA_WINE_BIN, must print the
# smaller manuals byte for byte the same.
# Usage: pages.sh PDFDOC_DUMP [WINE_PDFDOC_DUMP.exe]
set -euo pipefail
DUMP="$1"
WINE_DUMP="${2:-}"
if [ -z "$WINE_DUMP" ] && [ -f "${LUMORA_WINE_BIN:-}/pdfdoc-dump.exe" ]; then
    WINE_DUMP="$LUMORA_WINE_BIN/pdfdoc-dump.exe"
fi
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../../.." && pwd)"
source "$HERE/peer-common.sh"

n=0
peer_manuals >"$WORK/manuals"
while read -r name real <&3; do
    n=$((n + 1))
    peer_unpack "$real" "$WORK/$name-original.pdf"
    qpdf --object-streams=disable "$WORK/$name-original.pdf" "$WORK/$name.pdf" 2>/dev/null || true
    pdf="$WORK/$name.pdf"
    pages="$(qpdf --show-npages "$pdf")"
    every=1
    [ "$pages" -gt 1000 ] && every=25
    if ! "$DUMP" --every "$every" "$pdf" >"$WORK/ours" 2>"$WORK/err"; then
        fail "$name: pdfdoc-dump: $(head -c 300 "$WORK/err")"
        continue
    fi
    mutool show "$pdf" pages >"$WORK/mutool-pages"
    pdfinfo -f 1 -l "$pages" -box "$pdf" >"$WORK/pdfinfo" 2>/dev/null
    : >"$WORK/annots"
    for ((page = 1; page <= pages; page += every)); do
        {
            echo "=== $page"
            mutool show "$pdf" "pages/$page/Annots" 2>/dev/null || true
            echo "--- subtypes"
            mutool show "$pdf" "pages/$page/Annots/*/Subtype" 2>/dev/null || true
        } >>"$WORK/annots"
    done
    if python3 "$HERE/compare-pages.py" "$WORK/ours" "$WORK/mutool-pages" "$WORK/pdfinfo" "$WORK/annots" >"$WORK/diff"; then
        echo "ok   $name: $(tail -n 1 "$WORK/diff")"
    else
        fail "$name:"
        head -n 20 "$WORK/diff"
    fi
    if [ -n "$WINE_DUMP" ] && [ "$every" -eq 1 ] && [ "$pages" -le 120 ]; then
        if "$ROOT/scripts/wine-test.sh" "$WINE_DUMP" "Z:${pdf//\//\\}" 2>/dev/null | tr -d '\r' | cmp -s - "$WORK/ours"; then
            echo "ok   $name: the Wine build prints the same"
        else
            fail "$name: the Wine build prints otherwise"
        fi
    fi
    rm -f "$WORK/$name".pdf "$WORK/$name-original.pdf"
done 3<"$WORK/manuals"
[ "$n" -gt 0 ] || fail "no manuals found (scripts/install-deps.sh installs them)"

if python3 "$HERE/thumbs-peer.py" "$DUMP" "$WORK"; then
    :
else
    fail "thumbnails differ from mutool's"
fi
peer_finish "pages and thumbnails agree with mutool and pdfinfo"
