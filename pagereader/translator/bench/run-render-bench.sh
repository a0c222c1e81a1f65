#!/bin/bash
# pagereader-render at 150 dpi as whole commands beside mutool draw -r 150
# -o /dev/null -F ppm and pdftoppm -r 150 -cropbox (output discarded): the
# host's path page (scenegen --bench: 400 polylines of 50 points and 1,500
# filled curves) and a page of 8 scaled images; then pagereader-render into
# a recording port (no raster: the engine's share). Ours writes a PNG;
# also given without one, as the peers write none. Natively, optimised and
# without sanitizers, built here.
# Usage: pagereader/translator/bench/run-render-bench.sh SCENEGEN [rounds]
set -euo pipefail
SCENEGEN="$1"
ROUNDS="${2:-5}"
source "$(dirname "$0")/../../../pdflib/bench/bench-common.sh"

"$SCENEGEN" "$WORK" --bench >/dev/null
PYTHONPATH="$ROOT/pagereader/translator/tests/peers" python3 - "$WORK/images.pdf" <<'PY'
import sys, zlib
from pdffile import pdf_file
objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>", None, None]
names, draws = b"", b""
for i in range(8):
    w, h = 160 + 20 * i, 120 + 10 * i
    data = zlib.compress(bytes(((x * 7 + y * 13 + c * 29 + i) * 5) % 256 for y in range(h) for x in range(w) for c in range(3)))
    objs.append(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /BitsPerComponent 8 /ColorSpace /DeviceRGB "
                b"/Filter /FlateDecode /Length %d >>\nstream\n" % (w, h, len(data)) + data + b"\nendstream")
    names += b"/Im%d %d 0 R " % (i, 5 + i)
    draws += b"q %d 0 0 %d %d %d cm /Im%d Do Q\n" % (250, 170, 36 + 290 * (i % 2), 20 + 190 * (i // 2), i)
objs[2] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /XObject << " + names + b">> >> >>"
objs[3] = b"<< /Length %d >>\nstream\n" % len(draws) + draws + b"\nendstream"
open(sys.argv[1], "wb").write(pdf_file(objs))
PY

echo "== building pagereader-render natively"
bench_pagereader_render

for page in plot images; do
    pdf="$WORK/$page.pdf"
    echo "==== $page"
    printf '  %-22s %s\n' "pagereader-render" "$(wall_seconds "$WORK/pagereader-render" "$pdf" "$WORK/$page.png" --dpi 150)"
    printf '  %-22s %s\n' "  no PNG written" "$(wall_seconds "$WORK/pagereader-render" "$pdf" - --dpi 150)"
    printf '  %-22s %s\n' "  recording port" "$(wall_seconds "$WORK/pagereader-render" "$pdf" "$WORK/$page.png" --dpi 150 --recording)"
    printf '  %-22s %s\n' "mutool draw" "$(wall_seconds mutool draw -r 150 -o /dev/null -F ppm "$pdf" 1)"
    printf '  %-22s %s\n' "pdftoppm" "$(wall_seconds pdftoppm -r 150 -cropbox "$pdf")"
done

# Text: pages 1-30 of three manuals (classic copies), one command a page,
# into the raster (no PNG) and into the recording port, and the range in
# one command (--pages), with and without its glyphs (--no-text), beside
# pdftoppm over the same pages in one command.
gzip -dc /usr/share/doc/valgrind/valgrind_manual.pdf.gz >"$WORK/valgrind-original.pdf"
qpdf --object-streams=disable "$WORK/valgrind-original.pdf" "$WORK/valgrind.pdf" || true
qpdf --object-streams=disable /usr/share/doc/r-doc-pdf/manual/R-intro.pdf "$WORK/R-intro.pdf" || true
qpdf --object-streams=disable /usr/share/doc/libtasn1-doc/libtasn1.pdf "$WORK/libtasn1.pdf" || true
thirty() {
    local page
    for page in $(seq 30); do "$@" --page "$page" || true; done
}
for manual in valgrind R-intro libtasn1; do
    pdf="$WORK/$manual.pdf"
    echo "==== $manual pages 1-30"
    printf '  %-22s %s\n' "pagereader-render" "$(wall_seconds thirty "$WORK/pagereader-render" "$pdf" - --dpi 150)"
    printf '  %-22s %s\n' "  recording port" "$(wall_seconds thirty "$WORK/pagereader-render" "$pdf" "$WORK/t.png" --dpi 150 --recording)"
    printf '  %-22s %s\n' "  --pages 1-30" "$(wall_seconds "$WORK/pagereader-render" "$pdf" - --pages 1-30 --dpi 150)"
    printf '  %-22s %s\n' "  --no-text" "$(wall_seconds "$WORK/pagereader-render" "$pdf" - --pages 1-30 --dpi 150 --no-text)"
    printf '  %-22s %s\n' "pdftoppm" "$(wall_seconds pdftoppm -r 150 -f 1 -l 30 "$pdf")"
done
