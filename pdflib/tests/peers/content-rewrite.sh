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
# difference is not such a shift. mutool also draws a glyph from a bitmap
# chosen by the fraction of a pixel its origin falls on; where the
# original's numbers put an origin on the boundary of two fractions
# (97.83 pt is 135.875 pixels), a difference of one unit in the last place
# of single precision takes the other bitmap, whose anti-aliased edges
# differ by more than 24. A page apart by more than the rule is drawn
# again without anti-aliasing, where such a glyph moves by at most a
# pixel, and passes when those drawings meet the same rule.
# LUMORA_PEER_SHARD=K/N runs part K of N (peer_share).
# Usage: content-rewrite.sh PDFCONTENT_DUMP PNM_SAMPLE_DIFF
set -euo pipefail
DUMP="$1"
DIFF="$2"
HERE="$(cd "$(dirname "$0")" && pwd)"
source "$HERE/peer-common.sh"

# check NAME PDF EVERY FIRST LAST: one file's pages FIRST to LAST ("-" all),
# every EVERY-th page of the file.
check() {
    local name="$1" pdf="$2" every="$3" span
    span="$(peer_range "$4" "$5")"
    rm -rf "$WORK/rewrite" "$WORK/png" && mkdir -p "$WORK/rewrite" "$WORK/png"
    if ! "$DUMP" --rewrite "$WORK/rewrite" "$pdf" $span >"$WORK/listing" 2>"$WORK/err"; then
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
    checked=0
    snapped=0
    : >"$WORK/apart"
    while read -r page; do
        n=$((page + 1))
        read -r differing total shifted < <("$DIFF" "$WORK/png/ours-$n.pnm" "$WORK/png/rounded-$n.pnm" 24)
        checked=$((checked + 1))
        # At most 0.02% of the samples.
        if [ $((shifted * 5000)) -gt "$total" ]; then
            echo "$page $shifted $total $differing" >>"$WORK/apart"
        elif [ $((differing * 5000)) -gt "$total" ]; then
            snapped=$((snapped + 1))
        fi
        rm -f "$WORK/png/ours-$n.pnm" "$WORK/png/rounded-$n.pnm"
    done <"$WORK/pages"
    edges=$(wc -l <"$WORK/apart")
    bad=0
    if [ "$edges" -gt 0 ]; then
        pages=$(awk '{printf "%s%d", (NR > 1 ? "," : ""), $1 + 1}' "$WORK/apart")
        mutool draw -q -F pnm -r 100 -A 0 -o "$WORK/png/ours-%d.pnm" "$WORK/ours.pdf" "$pages" 2>/dev/null
        mutool draw -q -F pnm -r 100 -A 0 -o "$WORK/png/rounded-%d.pnm" "$WORK/rounded.pdf" "$pages" 2>/dev/null
        while read -r page shifted total differing; do
            n=$((page + 1))
            read -r plain bilevel_total bilevel < <("$DIFF" "$WORK/png/ours-$n.pnm" "$WORK/png/rounded-$n.pnm" 24)
            if [ $((bilevel * 5000)) -gt "$bilevel_total" ]; then
                echo "  page $page: $shifted of $total samples differ by more than 24 ($differing without the" \
                    "shift), $bilevel without anti-aliasing"
                bad=$((bad + 1))
            fi
            rm -f "$WORK/png/ours-$n.pnm" "$WORK/png/rounded-$n.pnm"
        done <"$WORK/apart"
    fi
    if [ "$bad" -eq 0 ]; then
        echo "ok   $name: $checked pages render alike ($snapped of them within a pixel's snap only, $edges in" \
            "glyph edges only)"
    else
        fail "$name: $bad of $checked pages differ"
    fi
    rm -f "$WORK/ours.pdf" "$WORK/rounded.pdf"
}

peer_content_files check
peer_finish "rewritten pages render as the originals do"
