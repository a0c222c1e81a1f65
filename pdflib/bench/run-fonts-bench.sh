#!/bin/bash
# The font layer's benchmark on the classic copy of R's full reference
# manual: open, then for every font of every page's inherited Resources
# build its record, all its widths, its descriptor values and its integer
# widths (pdfdoc-dump --fonts --quiet), natively as a whole command
# (optimised, without sanitizers) and under Wine timed inside (the i686
# build's pdfdoc-dump.exe --repeat), beside mutool info -F and pdffonts on
# the same file; mutool is also given on a one-page file, for its start-up.
# Usage: pdflib/bench/run-fonts-bench.sh [rounds]   (LUMORA_BUILD: the i686 build)
set -euo pipefail
ROUNDS="${1:-5}"
source "$(dirname "$0")/bench-common.sh"

bench_manuals
pdf="$WORK/fullrefman.pdf"
pages="$(qpdf --show-npages "$pdf")"
printf '%%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>\nendobj\nxref\n0 4\n0000000000 65535 f\r\n0000000009 00000 n\r\n0000000058 00000 n\r\n0000000115 00000 n\r\ntrailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n186\n%%%%EOF\n' >"$WORK/one.pdf"

echo "== building the native pdfdoc-dump"
bench_native "$WORK/pdfdoc-dump" "$ROOT/pdflib/tools/PdfDocDump.cpp"

echo "==== fullrefman ($(stat -c %s "$pdf") bytes, $pages pages)"
echo "ours (pdfdoc-dump --fonts --quiet):  $(wall_seconds "$WORK/pdfdoc-dump" --fonts --quiet "$pdf")"
echo "mutool info -F:                      $(wall_seconds mutool info -F "$pdf")"
echo "mutool info -F (one-page file):      $(wall_seconds mutool info -F "$WORK/one.pdf")"
echo "pdffonts:                            $(wall_seconds pdffonts "$pdf")"
echo "-- timed inside, native"
"$WORK/pdfdoc-dump" --fonts --quiet --repeat "$ROUNDS" "$pdf" 2>&1 >/dev/null | grep walks
echo "-- timed inside, Wine"
if [ -f "$BUILD/bin/pdfdoc-dump.exe" ]; then
    source "$ROOT/scripts/wine-env.sh"
    wine "$BUILD/bin/pdfdoc-dump.exe" --fonts --quiet --repeat "$ROUNDS" "$(winpath "$pdf")" 2>&1 >/dev/null | tr -d '\r' | grep walks
else
    echo "(no $BUILD/bin/pdfdoc-dump.exe)"
fi
