#!/bin/bash
# pdfcontent-dump --trace 2B on every page of classic copies of the Debian
# manuals (R's reference manuals every 10th page): object kinds, path
# and text bounds and the marked area against the decoded content, mutool
# trace and mutool draw -F bbox (compare-trace.py); and with flags 24 each
# Type 3 glyph the reference manual shows plays as d1, q, its inline image
# and Q. LUMORA_PEER_SHARD=K/N runs part K of N (peer_share); the
# Type 3 glyphs are played in the part that holds the manual's first page.
# Usage: content-trace.sh PDFCONTENT_DUMP
set -euo pipefail
DUMP="$1"
HERE="$(cd "$(dirname "$0")" && pwd)"
source "$HERE/peer-common.sh"

# check NAME PDF EVERY FIRST LAST: one file's pages FIRST to LAST ("-" all),
# every 10th page of R's reference manuals past 1000 pages compared.
check() {
    local name="$1" pdf="$2" every="$3" first="$4" step=1
    [ "$every" -gt 1 ] && [ "$peer_pages" != - ] && [ "$peer_pages" -gt 1000 ] && step="$every"
    if ! "$DUMP" --trace 2B "$pdf" $(peer_range "$first" "$5") >"$WORK/trace" 2>"$WORK/err"; then
        fail "$name: pdfcontent-dump: $(head -c 300 "$WORK/err")"
        return
    fi
    if python3 "$HERE/compare-trace.py" "$WORK/trace" "$pdf" "$step" >"$WORK/diff"; then
        echo "ok   $name: $(tail -n 1 "$WORK/diff")"
    else
        fail "$name:"
        head -n 6 "$WORK/diff"
    fi
    if [ "$(basename "$peer_path")" = fullrefman.pdf ] && { [ "$first" = 0 ] || [ "$first" = - ]; }; then
        "$DUMP" --trace 24 "$pdf" >"$WORK/glyphs"
        # After each d1 of a shown glyph: q, the glyph's image, Q.
        if awk '$1 == 9 {want = 3; next} want == 3 {if ($1 != 6) bad++; want = 2; next}
                want == 2 {if ($1 != 4) bad++; want = 1; next} want == 1 {if ($1 != 7) bad++; want = 0}
                END {exit bad || !NR}' "$WORK/glyphs" && grep -q '^9 ' "$WORK/glyphs"; then
            echo "ok   $name: $(grep -c '^9 ' "$WORK/glyphs") Type 3 glyphs play as 9 6 4 7"
        else
            fail "$name: Type 3 glyphs do not play as 9 6 4 7"
        fi
    fi
    rm -f "$WORK/trace" "$WORK/glyphs"
}

peer_share_files check
peer_finish "traces agree with the decoded content and mutool"
