#!/bin/bash
# pagereader-render --pages against one run per page: a range draws each
# page as its own run does, byte for byte, on a raster whitened again when
# the page before had the same size (a black page, then a page of one small
# square, both with a word in the host's Helvetica, then a landscape page).
# A range past the document's end, or turned round, is refused.
# Usage: render-range.sh PAGEREADER-RENDER
set -euo pipefail
RENDER="$1"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
PYTHONPATH="$(dirname "$0")/peers" python3 - "$WORK/three.pdf" <<'PY'
import sys
from pdffile import pdf_file
text = b"BT /F1 24 Tf 20 20 Td (Word) Tj ET"
pages = [(b"[0 0 200 100]", b"0 0 0 rg 0 0 200 100 re f " + text),
         (b"[0 0 200 100]", b"1 0 0 rg 90 40 20 20 re f " + text),
         (b"[0 0 100 200]", b"0 0 1 rg 10 10 30 30 re f")]
font = b"<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"
bodies = [b"<< /Type /Catalog /Pages 2 0 R >>",
          b"<< /Type /Pages /Kids [%s] /Count 3 >>" % b" ".join(b"%d 0 R" % (3 + 2 * i) for i in range(3))]
for i, (box, content) in enumerate(pages):
    bodies.append(b"<< /Type /Page /Parent 2 0 R /MediaBox %s /Resources %s /Contents %d 0 R >>" % (box, font, 4 + 2 * i))
    bodies.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content) + 1, content))
open(sys.argv[1], "wb").write(pdf_file(bodies, b"1.4"))
PY
passed=0
failures=0
check() {
    if "$@"; then echo "ok   $CASE"; passed=$((passed + 1)); else echo "FAIL $CASE"; failures=$((failures + 1)); fi
}
"$RENDER" "$WORK/three.pdf" "$WORK/range.png" --pages 1-3 --dpi 72
for page in 1 2 3; do
    "$RENDER" "$WORK/three.pdf" "$WORK/alone.png" --page "$page" --dpi 72
    CASE="page $page of the range as its own run" check cmp -s "$WORK/range-$page.png" "$WORK/alone.png"
done
CASE="the square page is not the black one" check test "$(cmp -s "$WORK/range-1.png" "$WORK/range-2.png"; echo $?)" = 1
"$RENDER" "$WORK/three.pdf" "$WORK/no-text.png" --page 2 --dpi 72 --no-text
CASE="the page's word is drawn, and left out with --no-text" \
    check test "$(cmp -s "$WORK/range-2.png" "$WORK/no-text.png"; echo $?)" = 1
status=0
"$RENDER" "$WORK/three.pdf" - --pages 2-4 2>"$WORK/past.log" || status=$?
CASE="a range past the end fails" check test "$status" = 1
CASE="  naming the page" check grep -q "page 4 not read" "$WORK/past.log"
status=0
"$RENDER" "$WORK/three.pdf" - --pages 3-1 2>/dev/null || status=$?
CASE="a range turned round is a usage error" check test "$status" = 2
echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
