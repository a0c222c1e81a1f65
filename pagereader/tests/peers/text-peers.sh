#!/bin/bash
# `lumorahost open pagereader` (the Wine build) against `mutool draw` and
# `pdftoppm -cropbox` by pagecompare's rule: the generated text pages
# (make-text-pages.py) at 150 dpi, four of them at 72 and 300 too, then
# pages of the classic copies (no object streams) of Debian's manuals at
# 150 dpi: by default the middle page of each (valgrind's also at 72 and
# 300); with --sweep every tenth page of each from the first, all of R-FAQ,
# and every middle page at 72 and 300 too. Each page's line tells the
# peers' own distance; pages whose peers differ by over 10 in mean are
# reported, not judged.
# Usage: text-peers.sh PAGECOMPARE [--sweep]   (lumorahost.exe from $LUMORA_WINE_BIN)
set -euo pipefail
COMPARE="$1"
SWEEP="${2:-}"
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../../.." && pwd)"
BIN="${LUMORA_WINE_BIN:-$ROOT/build/bin}"
if [ ! -f "$BIN/lumorahost.exe" ] || [ ! -f "$BIN/plugins/pagereader.dll" ]; then
    echo "text-peers: no Wine build in $BIN (set LUMORA_WINE_BIN)" >&2
    exit 1
fi
source "$ROOT/pdflib/tests/peers/peer-common.sh"
judged=0 held=0 unjudged=0

# judge NAME FILE PAGE DPI
judge() {
    local name="$1" file="$2" page="$3" dpi="$4"
    local base="$WORK/$name-$page-$dpi"
    if ! "$HERE/open-render.sh" "$file" "$base-ours.png" --page "$page" --dpi "$dpi" >"$base.log" 2>&1; then
        fail "$name page $page at $dpi dpi: lumorahost open: $(tr -d '\r' <"$base.log" | tail -n 2 | tr '\n' ' ')"
        return
    fi
    mutool draw -q -r "$dpi" -o "$base-mutool.png" "$file" "$page" 2>/dev/null
    pdftoppm -r "$dpi" -f "$page" -l "$page" -cropbox -png -singlefile "$file" "$base-pdftoppm"
    local status=0
    "$COMPARE" --rule "$base-ours.png" "$base-mutool.png" "$base-pdftoppm.png" >"$base.rule" || status=$?
    local peers ours
    peers="$(sed -n 's/^peers: //p' "$base.rule")"
    ours="$(sed -n "s#^\(ok  \|FAIL\) $base-ours.png against $base-\([a-z]*\).png: #\2 #p" "$base.rule" | tr '\n' ' ')"
    if grep -q "not judged" "$base.rule"; then
        unjudged=$((unjudged + 1))
        echo "not judged $name page $page at $dpi dpi: peers $peers; ours: $ours"
    elif [ "$status" -eq 0 ]; then
        judged=$((judged + 1))
        held=$((held + 1))
        echo "ok   $name page $page at $dpi dpi: peers $peers; ours: $ours"
    else
        judged=$((judged + 1))
        fail "$name page $page at $dpi dpi: peers $peers; ours: $ours$(grep -v '^peers\|^ok\|^FAIL' "$base.rule" || true)"
    fi
    rm -f "$base-ours.png" "$base-mutool.png" "$base-pdftoppm.png"
}

mkdir -p "$WORK/generated"
for name in $(python3 "$HERE/make-text-pages.py" "$WORK/generated"); do
    dpis=150
    case "$name" in standard-14 | type3 | clip-text | rotate-90) dpis="72 150 300" ;; esac
    for dpi in $dpis; do judge "$name" "$WORK/generated/$name.pdf" 1 "$dpi"; done
done

# whole_point_boxes FILE: the page boxes of a classic copy rounded to whole
# points in place (same lengths, so the cross-reference stays good). The
# document layer keeps page boxes in whole points; the peers take the
# fractional ones, which changes the raster's size and places the page
# apart by up to half a point. Rounded, all three draw the same box and
# the page's drawing is what is judged; a file changed so is told.
whole_point_boxes() {
    python3 - "$1" <<'PY'
import re, sys
path = sys.argv[1]
data = open(path, "rb").read()
def whole(match):
    def number(m):
        text = m.group(0)
        return b"%d" % round(float(text)) + b" " * (len(text) - len(b"%d" % round(float(text))))
    return re.sub(rb"[-+]?\d*\.\d+", number, match.group(0))
rounded = re.sub(rb"/(?:MediaBox|CropBox)\s*\[[^\]]*\]", whole, data)
if rounded != data:
    open(path, "wb").write(rounded)
    print("boxes rounded to whole points in %s" % path.rsplit("/", 1)[-1])
PY
}

# manual PACKAGE FILE: the manual's path in the package, or nothing.
manual() { dpkg -L "$1" 2>/dev/null | grep -E "/$2\$" | head -n 1 || true; }
while read -r name package file; do
    path="$(manual "$package" "$file")"
    if [ -z "$path" ]; then
        fail "$name: $file is not in $package (scripts/install-deps.sh installs it)"
        continue
    fi
    peer_classic_copy "$(readlink -f "$path")" "$WORK/$name.pdf"
    whole_point_boxes "$WORK/$name.pdf"
    count="$(qpdf --show-npages "$WORK/$name.pdf")"
    middle=$(((count + 1) / 2))
    pages="$middle"
    if [ -n "$SWEEP" ]; then
        step=10
        [ "$name" = r-faq ] && step=1
        pages="$(seq 1 "$step" "$count")"
    fi
    for page in $pages; do judge "$name" "$WORK/$name.pdf" "$page" 150; done
    if [ -n "$SWEEP" ] || [ "$name" = valgrind ]; then
        judge "$name" "$WORK/$name.pdf" "$middle" 72
        judge "$name" "$WORK/$name.pdf" "$middle" 300
    fi
    rm -f "$WORK/$name.pdf"
done <<'EOF'
valgrind valgrind valgrind_manual.pdf.gz
r-intro r-doc-pdf R-intro.pdf
r-faq r-doc-pdf R-FAQ.pdf
libtasn1 libtasn1-doc libtasn1.pdf
siscone siscone-doc-pdf refman.pdf.gz
gri gri-pdf-doc gri.pdf.gz
why3 why3-doc-pdf manual.pdf
docbook-xsl docbook-xsl-doc-pdf reference.pdf.gz
EOF

echo "$held of $judged judged pages within the bound; $unjudged not judged (peers over 10 apart)"
peer_finish "all judged pages within the bound"
