#!/bin/bash
# The page-content layer's benchmark. pdfcontent-dump --resources --quiet
# (every font, image XObject with its decoded data, colour space, pattern
# and ExtGState of every page and form) on the classic copy of R's full
# reference manual beside mutool info -F -I, and on why3's manual, whose
# cost is the data of its ten image XObjects (Flate with PNG predictors),
# beside mutool show -b of those ten objects; natively as whole commands
# (optimised, without sanitizers) and under Wine timed inside (the i686
# build's pdfcontent-dump.exe --repeat); mutool is also given on a
# one-page file, for its start-up. Then the content interpreter: every
# page of the full reference manual compiled (--display-list --quiet, each
# list freed after its page) beside mutool draw -F bbox and mutool clean -s
# less mutool clean, natively whole commands, under Wine timed inside.
# Then every page of it interpreted: compiled and played with flags 2B
# (--trace 2B --quiet) beside mutool draw -F bbox, mutool draw -F pnm at
# 72 dpi and mutool trace, natively whole commands, under Wine timed inside.
# And every page of it parsed into page-content objects and released
# (--objects --quiet) beside the same, likewise.
# Usage: pdflib/bench/run-content-bench.sh [rounds]   (LUMORA_BUILD: the i686 build)
set -euo pipefail
ROUNDS="${1:-5}"
source "$(dirname "$0")/bench-common.sh"
command -v mutool >/dev/null || sudo apt-get install -y mupdf-tools >/dev/null
command -v qpdf >/dev/null || sudo apt-get install -y qpdf >/dev/null

bench_manuals
full="$WORK/fullrefman.pdf"
qpdf --object-streams=disable /usr/share/doc/why3-doc-pdf/manual.pdf "$WORK/why3.pdf"
why3="$WORK/why3.pdf"
printf '%%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>\nendobj\nxref\n0 4\n0000000000 65535 f\r\n0000000009 00000 n\r\n0000000058 00000 n\r\n0000000115 00000 n\r\ntrailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n186\n%%%%EOF\n' >"$WORK/one.pdf"
images=$(pdfimages -list "$why3" | awk 'NR > 2 && $3 == "image" && $11 != "0" {print $11}' | sort -un | tr '\n' ' ')
echo "== building the native pdfcontent-dump"
bench_native "$WORK/pdfcontent-dump" "$ROOT/pdflib/tools/PdfContentDump.cpp" "$ROOT/pdflib/tools/DisplayListDump.cpp" \
    "$ROOT/pdflib/tools/ContentTraceDump.cpp" "$ROOT/pdflib/tools/ContentObjectsDump.cpp" \
    "$ROOT/pdflib/tools/ContentRewrite.cpp"

echo "==== fullrefman ($(stat -c %s "$full") bytes, $(qpdf --show-npages "$full") pages)"
echo "ours (--resources --quiet):   $(wall_seconds "$WORK/pdfcontent-dump" --resources --quiet "$full")"
echo "mutool info -F -I:            $(wall_seconds mutool info -F -I "$full")"
echo "mutool info (one-page file):  $(wall_seconds mutool info -F -I "$WORK/one.pdf")"
echo "==== why3 image XObjects $images"
echo "ours (--resources --quiet):   $(wall_seconds "$WORK/pdfcontent-dump" --resources --quiet "$why3")"
# shellcheck disable=SC2086  # object numbers
echo "mutool show -b:               $(wall_seconds mutool show -b "$why3" $images)"
echo "==== fullrefman compiled"
echo "ours (--display-list --quiet): $(wall_seconds "$WORK/pdfcontent-dump" --display-list --quiet "$full")"
echo "mutool draw -F bbox:           $(wall_seconds mutool draw -F bbox -o /dev/null "$full")"
echo "mutool clean -s:               $(wall_seconds mutool clean -s "$full" "$WORK/clean-s.pdf")"
echo "mutool clean:                  $(wall_seconds mutool clean "$full" "$WORK/clean.pdf")"
echo "==== fullrefman parsed into page-content objects (each page created and released)"
echo "ours (--objects --quiet):      $(wall_seconds "$WORK/pdfcontent-dump" --objects --quiet "$full")"
echo "==== fullrefman interpreted"
echo "ours (--trace 2B --quiet):     $(wall_seconds "$WORK/pdfcontent-dump" --trace 2B --quiet "$full")"
echo "mutool draw -F bbox:           $(wall_seconds mutool draw -F bbox -o /dev/null "$full")"
echo "mutool draw -F pnm -r 72:      $(wall_seconds mutool draw -F pnm -o /dev/null -r 72 "$full")"
echo "mutool trace:                  $(wall_seconds mutool trace "$full")"
echo "-- timed inside, native"
"$WORK/pdfcontent-dump" --objects --quiet --repeat "$ROUNDS" "$full" 2>&1 >/dev/null | grep walks
"$WORK/pdfcontent-dump" --trace 2B --quiet --repeat "$ROUNDS" "$full" 2>&1 >/dev/null | grep walks
"$WORK/pdfcontent-dump" --display-list --quiet --repeat "$ROUNDS" "$full" 2>&1 >/dev/null | grep walks
"$WORK/pdfcontent-dump" --resources --quiet --repeat "$ROUNDS" "$full" 2>&1 >/dev/null | grep walks
"$WORK/pdfcontent-dump" --resources --quiet --repeat "$ROUNDS" "$why3" 2>&1 >/dev/null | grep walks
echo "-- timed inside, Wine"
if [ -f "$BUILD/bin/pdfcontent-dump.exe" ]; then
    source "$ROOT/scripts/wine-env.sh"
    # The library's start with page content makes the installed fonts'
    # change window: a display of its own.
    lumora_private_display "$WORK"
    trap 'kill "$LUMORA_XVFB_PID" 2>/dev/null; rm -rf "$WORK"' EXIT
    for f in "$full" "$why3"; do
        wine "$BUILD/bin/pdfcontent-dump.exe" --resources --quiet --repeat "$ROUNDS" "$(winpath "$f")" 2>&1 >/dev/null |
            tr -d '\r' | grep walks
    done
    echo "(page-content objects)"
    wine "$BUILD/bin/pdfcontent-dump.exe" --objects --quiet --repeat "$ROUNDS" "$(winpath "$full")" 2>&1 >/dev/null |
        tr -d '\r' | grep walks
    echo "(interpreted, flags 2B)"
    wine "$BUILD/bin/pdfcontent-dump.exe" --trace 2B --quiet --repeat "$ROUNDS" "$(winpath "$full")" 2>&1 >/dev/null |
        tr -d '\r' | grep walks
    echo "(display lists)"
    wine "$BUILD/bin/pdfcontent-dump.exe" --display-list --quiet --repeat "$ROUNDS" "$(winpath "$full")" 2>&1 >/dev/null |
        tr -d '\r' | grep walks
else
    echo "(no $BUILD/bin/pdfcontent-dump.exe)"
fi
