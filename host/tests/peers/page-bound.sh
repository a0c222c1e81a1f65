#!/bin/bash
# The scene test parser's pages through the Wine build's `lumorahost open`
# against their PDF twins drawn by mutool draw and pdftoppm, at 72, 150 and
# 300 dpi: ours must meet pagecompare's rule (within 1.5 X + 0.3 levels in
# mean and 2 X + 0.15 points in the share off by more than 64 of each peer,
# X the peers' own distance; the peers' size). Ghostscript, an independent
# renderer, is shown against the same bound, not judged.
# Usage: page-bound.sh SCENEGEN PAGECOMPARE   (lumorahost.exe from $LUMORA_WINE_BIN)
set -euo pipefail
SCENEGEN="$1"
COMPARE="$2"
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../../.." && pwd)"
BIN="${LUMORA_WINE_BIN:-$ROOT/build/bin}"
if [ ! -f "$BIN/lumorahost.exe" ] || [ ! -f "$BIN/testplugins/parsermodule.dll" ]; then
    echo "page-bound: no Wine build in $BIN (set LUMORA_WINE_BIN)" >&2
    exit 1
fi
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
failures=0
for scene in $("$SCENEGEN" "$WORK"); do
    for dpi in 72 150 300; do
        base="$WORK/$scene-$dpi"
        if ! "$ROOT/scripts/wine-test.sh" "$BIN/lumorahost.exe" open "$BIN/testplugins/parsermodule.dll" \
            --in "$WORK/$scene.scene" --dpi "$dpi" --out "$base-ours.png" >"$base.log" 2>&1; then
            echo "FAIL $scene at $dpi dpi: lumorahost open: $(tr -d '\r' <"$base.log" | tail -n 3)"
            failures=$((failures + 1))
            continue
        fi
        mutool draw -q -r "$dpi" -o "$base-mutool.png" "$WORK/$scene.pdf" 1 2>/dev/null
        pdftoppm -r "$dpi" -cropbox -png -singlefile "$WORK/$scene.pdf" "$base-pdftoppm"
        gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=png16m -r"$dpi" -dTextAlphaBits=4 -dGraphicsAlphaBits=4 \
            -dUseCropBox -sOutputFile="$base-gs.png" "$WORK/$scene.pdf" >/dev/null 2>&1
        if "$COMPARE" --rule "$base-ours.png" "$base-mutool.png" "$base-pdftoppm.png" >"$base.rule"; then
            echo "ok   $scene at $dpi dpi: $(head -n 1 "$base.rule")"
        else
            echo "FAIL $scene at $dpi dpi:"
            failures=$((failures + 1))
        fi
        sed 's/^/       /' "$base.rule" | grep -v '^       peers:' || true
        "$COMPARE" --rule "$base-gs.png" "$base-mutool.png" "$base-pdftoppm.png" | sed -n 's/^\(ok  \|FAIL\) /       ghostscript: \1 /p' |
            sed "s|$WORK/||g" || true
    done
done
[ "$failures" -eq 0 ] || { echo "$failures page(s) outside the bound"; exit 1; }
