#!/bin/bash
# Pages 1-30 of valgrind's, R-intro's and libtasn1's manuals (classic
# copies, qpdf --object-streams=disable) at 150 dpi, side by side:
# natively pagereader-render over the range in one process (each page
# building its whole chain and opening the document again, as the host's
# selectors 4 and 5 do; optimised, without sanitizers, built here; raster
# drawn with its text in the host's font technology, nothing written),
# the same with --no-text (no glyphs filled), and once per page (a process
# start each), beside pdftoppm -r 150 -f 1 -l 30; under Wine the host's
# page range through the DLL loaded once (lumorahost open pagereader
# --pages 1-30 --time: selectors 4 and 5 per page into the raster, nothing
# written, timed inside the host) beside mutool draw -r 150 -o /dev/null -F
# ppm less mutool's start (the same command on an empty page). Medians of
# ROUNDS runs. HALF "native" or "wine" runs only that half with its peer;
# both by default.
# Usage: pagereader/bench/run-pages-bench.sh [rounds] [native|wine]   (LUMORA_BUILD: the i686 build)
set -euo pipefail
ROUNDS="${1:-5}"
HALF="${2:-both}"
case "$HALF" in
native | wine | both) ;;
*) echo "usage: $0 [rounds] [native|wine]" >&2 && exit 2 ;;
esac
half() { [ "$HALF" = both ] || [ "$HALF" = "$1" ]; }
source "$(dirname "$0")/../../pdflib/bench/bench-common.sh"
FIRST=1
LAST=30

# each_page PDF: pagereader-render over the range, a process per page.
each_page() {
    local p
    for p in $(seq "$FIRST" "$LAST"); do "$WORK/pagereader-render" "$1" - --page "$p" --dpi 150 || return 1; done
}

# inside PDF: the median of the host's own times (ms) of ROUNDS runs under
# Wine, each in a prefix and on a display of its own (the library's start
# makes windows).
inside() {
    local i times=""
    for i in $(seq "$ROUNDS"); do
        times="$times $("$ROOT/scripts/wine-test.sh" "$BUILD/bin/lumorahost.exe" open pagereader --in "$(winpath "$1")" \
            --pages "$FIRST-$LAST" --dpi 150 --time 2>/dev/null | tr -d '\r' | sed -n 's/^[0-9]* pages in \([0-9.]*\) ms.*/\1/p')"
    done
    echo "$times" | tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{a[NR]=$1} END {if (NR) printf "%.1f\n", a[int((NR+1)/2)]; else print "failed"}'
}

if half native; then
    echo "== building pagereader-render natively"
    bench_pagereader_render
fi

gzip -dc /usr/share/doc/valgrind/valgrind_manual.pdf.gz >"$WORK/valgrind-original.pdf"
qpdf --object-streams=disable "$WORK/valgrind-original.pdf" "$WORK/valgrind.pdf" || [ $? -eq 3 ]
qpdf --object-streams=disable /usr/share/R/doc/manual/R-intro.pdf "$WORK/R-intro.pdf" || [ $? -eq 3 ]
qpdf --object-streams=disable /usr/share/doc/libtasn1-doc/libtasn1.pdf "$WORK/libtasn1.pdf" || [ $? -eq 3 ]
printf '%%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >> endobj\ntrailer << /Root 1 0 R >>\n' >"$WORK/empty.pdf"
if half wine; then
    mutool_start="$(median_seconds mutool draw -r 150 -o /dev/null -F ppm "$WORK/empty.pdf" 1)"
    echo "mutool draw of an empty page: $mutool_start s"
fi

for manual in valgrind R-intro libtasn1; do
    pdf="$WORK/$manual.pdf"
    echo "==== $manual, pages $FIRST-$LAST at 150 dpi"
    if half native; then
        printf '  %-34s %s s\n' "pagereader-render --pages, one run" \
            "$(median_seconds "$WORK/pagereader-render" "$pdf" - --pages "$FIRST-$LAST" --dpi 150)"
        printf '  %-34s %s s\n' "  the same, --no-text" \
            "$(median_seconds "$WORK/pagereader-render" "$pdf" - --pages "$FIRST-$LAST" --dpi 150 --no-text)"
        printf '  %-34s %s s\n' "pagereader-render, a run per page" "$(median_seconds each_page "$pdf")"
        printf '  %-34s %s s\n' "pdftoppm -r 150" "$(median_seconds sh -c "pdftoppm -r 150 -f $FIRST -l $LAST '$pdf' >/dev/null")"
    fi
    half wine || continue
    if [ -f "$BUILD/bin/lumorahost.exe" ]; then
        printf '  %-34s %s ms\n' "Wine, the host's range, inside" "$(inside "$pdf")"
    else
        echo "  (no $BUILD/bin/lumorahost.exe)"
    fi
    mutool="$(median_seconds mutool draw -r 150 -o /dev/null -F ppm "$pdf" "$FIRST-$LAST")"
    printf '  %-34s %s s\n' "mutool draw less its start" "$(echo "$mutool - $mutool_start" | bc)"
done
