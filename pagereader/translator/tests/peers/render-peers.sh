#!/bin/bash
# The generated pages (make-pages.py) through pagereader-render against
# mutool draw and pdftoppm -cropbox at 72, 150 and 300 dpi: each must meet
# pagecompare's rule (within 1.5 X + 0.3 levels in mean and 2 X + 0.15
# points in the share off by more than 64 of each peer, X the peers' own
# distance; the peers' size). LUMORA_PEER_SHARD=K/N takes part K of N of
# the runs (a page at one resolution), the resolutions turning from page to
# page so that each part gets its share of the large ones.
# Usage: render-peers.sh RENDERER PAGECOMPARE (RENDERER: pagereader-render, or
# ../../tests/peers/open-render.sh for the module through the host)
set -euo pipefail
RENDER="$1"
COMPARE="$2"
HERE="$(cd "$(dirname "$0")" && pwd)"
source "$HERE/../../../../pdflib/tests/peers/peer-common.sh"
shard="$(peer_shard)"
part="${shard% *}" parts="${shard#* }" n=0
for page in $(python3 "$HERE/make-pages.py" "$WORK"); do
    n=$((n + 1)) turn=0
    for dpi in 72 150 300; do
        turn=$((turn + 1))
        [ $(((n + turn) % parts + 1)) -eq "$part" ] || continue
        base="$WORK/$page-$dpi"
        if ! "$RENDER" "$WORK/$page.pdf" "$base-ours.png" --dpi "$dpi" >"$base.log" 2>&1; then
            echo "FAIL $page at $dpi dpi: $(tail -n 2 "$base.log")"
            failures=$((failures + 1))
            continue
        fi
        mutool draw -q -r "$dpi" -o "$base-mutool.png" "$WORK/$page.pdf" 1 2>/dev/null
        pdftoppm -r "$dpi" -cropbox -png -singlefile "$WORK/$page.pdf" "$base-pdftoppm"
        if "$COMPARE" --rule "$base-ours.png" "$base-mutool.png" "$base-pdftoppm.png" >"$base.rule"; then
            echo "ok   $page at $dpi dpi: $(head -n 1 "$base.rule")"
        else
            echo "FAIL $page at $dpi dpi:"
            sed 's/^/       /' "$base.rule"
            failures=$((failures + 1))
        fi
    done
done
[ "$failures" -eq 0 ] || { echo "$failures page(s) outside the bound"; exit 1; }
