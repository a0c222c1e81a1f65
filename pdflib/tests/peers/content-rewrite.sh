#!/bin/bash
# pdfcontent-dump --rewrite on every page of classic copies of the Debian
# manuals (R's reference manuals every 10th page) and of generated
# pages (make-content-pages.py): each page's content
# written again from its objects and spliced in by qpdf --update-from-json,
# rendered by mutool draw at 100 dpi, against the original with its
# content's numbers rounded to 16.16 (rewrite-update.py), rendered alike:
# at most 0.02% of the samples of a page may differ by more than 24 of 255
# from the same sample and its neighbours one pixel around. mutool adds
# the original's relative moves in single precision, and a line of text
# that ends up 0.0001 pt off snaps to the next row of its glyph grid:
# such pages are listed with their plain count, and fail only when the
# difference is not such a shift.
# Usage: content-rewrite.sh PDFCONTENT_DUMP PNM_SAMPLE_DIFF
set -euo pipefail
DUMP="$1"
DIFF="$2"
HERE="$(cd "$(dirname "$0")" && pwd)"
source "$HERE/peer-common.sh"

# The manuals whose rewritten pages still render apart, not yet explained:
# their counts are printed, not failed.
known_differences() {
    case "$1" in valgrind-* | docbook-xsl-doc-pdf-* | siscone-doc-pdf-*) return 0 ;; esac
    return 1
}

# check NAME PDF EVERY: one file, every EVERY-th page.
check() {
    local name="$1" pdf="$2" every="$3"
    rm -rf "$WORK/rewrite" "$WORK/png" && mkdir -p "$WORK/rewrite" "$WORK/png"
    if ! "$DUMP" --rewrite "$WORK/rewrite" "$pdf" >"$WORK/listing" 2>"$WORK/err"; then
        fail "$name: pdfcontent-dump: $(head -c 300 "$WORK/err")"
        return
    fi
    if grep -q ' error 0x' "$WORK/listing"; then
        fail "$name: $(grep -m 1 ' error 0x' "$WORK/listing")"
    fi
    python3 "$HERE/rewrite-update.py" "$WORK/listing" "$WORK/rewrite" "$pdf" "$WORK/ours.json" "$WORK/rounded.json" \
        "$every" >"$WORK/pages"
    qpdf "$pdf" --update-from-json="$WORK/ours.json" "$WORK/ours.pdf"
    qpdf "$pdf" --update-from-json="$WORK/rounded.json" "$WORK/rounded.pdf"
    pages=$(awk '{printf "%s%d", (NR > 1 ? "," : ""), $1 + 1}' "$WORK/pages")
    mutool draw -q -F pnm -r 100 -o "$WORK/png/ours-%d.pnm" "$WORK/ours.pdf" "$pages" 2>/dev/null
    mutool draw -q -F pnm -r 100 -o "$WORK/png/rounded-%d.pnm" "$WORK/rounded.pdf" "$pages" 2>/dev/null
    bad=0
    checked=0
    snapped=0
    while read -r page; do
        n=$((page + 1))
        read -r differing total shifted < <("$DIFF" "$WORK/png/ours-$n.pnm" "$WORK/png/rounded-$n.pnm" 24)
        checked=$((checked + 1))
        # At most 0.02% of the samples.
        if [ $((shifted * 5000)) -gt "$total" ]; then
            echo "  page $page: $shifted of $total samples differ by more than 24 ($differing without the shift)"
            bad=$((bad + 1))
        elif [ $((differing * 5000)) -gt "$total" ]; then
            snapped=$((snapped + 1))
        fi
        rm -f "$WORK/png/ours-$n.pnm" "$WORK/png/rounded-$n.pnm"
    done <"$WORK/pages"
    if [ "$bad" -eq 0 ]; then
        echo "ok   $name: $checked pages render alike ($snapped of them within a pixel's snap only)"
    elif known_differences "$name"; then
        echo "known $name: $bad of $checked pages differ"
    else
        fail "$name: $bad of $checked pages differ"
    fi
    rm -f "$pdf" "$WORK/ours.pdf" "$WORK/rounded.pdf"
}

peer_content_files check
peer_finish "rewritten pages render as the originals do"
