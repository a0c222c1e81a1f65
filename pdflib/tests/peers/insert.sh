#!/bin/bash
# pdfdoc-insert on classic copies of Debian manuals, each result checked by
# other tools:
#  - valgrind's manual inserted after R-intro's, and into a renamed copy of
#    itself: `qpdf --check` finds no error, `pdfinfo` counts both files'
#    pages, and every page renders (`mutool draw -r 36`) to the same PNG
#    bytes as the same page of `qpdf --empty --pages A B --` made from the
#    same files; in the self-insertion `pdffonts` lists the manual's fonts
#    (base font and encoding) once each, where `mutool merge` lists them
#    twice;
#  - the first 300 pages of R's reference manual inserted into a renamed
#    copy of itself: its subset fonts, of equal names and programs, merge,
#    so that `pdffonts` lists the fonts of the target alone (the Type 3
#    fonts, never merged, aside), and `qpdf --check` finds no error.
# The Wine build's pdfdoc-insert.exe, given or found in $LUMORA_WINE_BIN,
# must write the first file byte for byte the same.
# Usage: insert.sh PDFDOC_INSERT [WINE_PDFDOC_INSERT.exe]
set -euo pipefail
INSERT="$1"
WINE_INSERT="${2:-}"
if [ -z "$WINE_INSERT" ] && [ -f "${LUMORA_WINE_BIN:-}/pdfdoc-insert.exe" ]; then
    WINE_INSERT="$LUMORA_WINE_BIN/pdfdoc-insert.exe"
fi
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../../.." && pwd)"
source "$HERE/peer-common.sh"

VALGRIND=/usr/share/doc/valgrind/valgrind_manual.pdf.gz
RINTRO=/usr/share/R/doc/manual/R-intro.pdf
REFMAN=/usr/share/R/doc/manual/fullrefman.pdf

classic() {
    peer_unpack "$1" "$WORK/unpacked.pdf"
    qpdf --object-streams=disable "$WORK/unpacked.pdf" "$2" 2>/dev/null || true
    rm -f "$WORK/unpacked.pdf"
}
classic "$VALGRIND" "$WORK/valgrind.pdf"
classic "$RINTRO" "$WORK/rintro.pdf"
cp "$WORK/valgrind.pdf" "$WORK/valgrind-copy.pdf"

# check_clean NAME FILE: qpdf --check reports no error.
check_clean() {
    if qpdf --check "$2" >"$WORK/check" 2>&1 && grep -q "No syntax or stream encoding errors" "$WORK/check"; then
        echo "ok   $1: qpdf --check is clean"
    else
        fail "$1: qpdf --check: $(grep -v '^checking\|^PDF Version\|^File is not' "$WORK/check" | head -n 5)"
    fi
}

# check_pages NAME FILE COUNT
check_pages() {
    local pages
    pages="$(pdfinfo "$2" 2>/dev/null | awk '/^Pages:/ {print $2}')"
    if [ "$pages" = "$3" ]; then
        echo "ok   $1: pdfinfo counts $3 pages"
    else
        fail "$1: pdfinfo counts '$pages' pages, not $3"
    fi
}

# check_rendering NAME OURS TARGET SOURCE: every page of OURS renders as the
# same page of qpdf's concatenation of TARGET and SOURCE.
check_rendering() {
    local name="$1" ours="$2"
    qpdf --empty --pages "$3" "$4" -- "$WORK/qpdf.pdf"
    mkdir -p "$WORK/ours" "$WORK/qpdf"
    mutool draw -q -r 36 -o "$WORK/ours/%d.png" "$ours" 2>/dev/null
    mutool draw -q -r 36 -o "$WORK/qpdf/%d.png" "$WORK/qpdf.pdf" 2>/dev/null
    (cd "$WORK/ours" && md5sum -- *.png | sort -k 2) >"$WORK/ours.md5"
    (cd "$WORK/qpdf" && md5sum -- *.png | sort -k 2) >"$WORK/qpdf.md5"
    local pages differ
    pages="$(wc -l <"$WORK/qpdf.md5")"
    differ="$(diff "$WORK/ours.md5" "$WORK/qpdf.md5" | grep -c '^<' || true)"
    if [ "$pages" -gt 0 ] && [ "$differ" -eq 0 ] && [ "$(wc -l <"$WORK/ours.md5")" -eq "$pages" ]; then
        echo "ok   $name: all $pages pages render as qpdf's concatenation"
    else
        fail "$name: $differ of $pages pages render otherwise than qpdf's concatenation"
    fi
    rm -rf "$WORK/ours" "$WORK/qpdf" "$WORK/qpdf.pdf"
}

# fonts FILE: pdffonts' lines, name, type and encoding, the Type 3 ones left out.
fonts() {
    pdffonts "$1" 2>/dev/null | awk 'NR > 2 && !($2 == "Type" && $3 == "3") {print $1, $2, $3, $4}' | sort
}

# 1. valgrind's manual after R-intro's.
if "$INSERT" "$WORK/rintro.pdf" "$WORK/valgrind.pdf" "$WORK/after.pdf" >/dev/null 2>"$WORK/err"; then
    check_clean "valgrind after R-intro" "$WORK/after.pdf"
    check_pages "valgrind after R-intro" "$WORK/after.pdf" 510
    check_rendering "valgrind after R-intro" "$WORK/after.pdf" "$WORK/rintro.pdf" "$WORK/valgrind.pdf"
    if [ -n "$WINE_INSERT" ]; then
        "$ROOT/scripts/wine-test.sh" "$WINE_INSERT" "Z:${WORK//\//\\}\\rintro.pdf" "Z:${WORK//\//\\}\\valgrind.pdf" \
            "Z:${WORK//\//\\}\\after-wine.pdf" >/dev/null 2>&1 || true
        if cmp -s "$WORK/after.pdf" "$WORK/after-wine.pdf"; then
            echo "ok   valgrind after R-intro: the Wine build writes the same file"
        else
            fail "valgrind after R-intro: the Wine build writes another file"
        fi
    fi
else
    fail "valgrind after R-intro: pdfdoc-insert: $(head -c 300 "$WORK/err")"
fi
rm -f "$WORK/after.pdf" "$WORK/after-wine.pdf"

# 2. valgrind's manual into a renamed copy of itself.
if "$INSERT" "$WORK/valgrind-copy.pdf" "$WORK/valgrind.pdf" "$WORK/self.pdf" >/dev/null 2>"$WORK/err"; then
    check_clean "valgrind into itself" "$WORK/self.pdf"
    check_pages "valgrind into itself" "$WORK/self.pdf" 794
    check_rendering "valgrind into itself" "$WORK/self.pdf" "$WORK/valgrind-copy.pdf" "$WORK/valgrind.pdf"
    fonts "$WORK/valgrind.pdf" >"$WORK/fonts-one"
    fonts "$WORK/self.pdf" >"$WORK/fonts-ours"
    mutool merge -o "$WORK/merged.pdf" "$WORK/valgrind-copy.pdf" "$WORK/valgrind.pdf"
    fonts "$WORK/merged.pdf" >"$WORK/fonts-merged"
    if [ -s "$WORK/fonts-one" ] && [ -z "$(uniq -d "$WORK/fonts-one")" ] && cmp -s "$WORK/fonts-one" "$WORK/fonts-ours"; then
        echo "ok   valgrind into itself: pdffonts lists its $(wc -l <"$WORK/fonts-one") fonts once each"
    else
        fail "valgrind into itself: pdffonts lists $(wc -l <"$WORK/fonts-ours") fonts, the manual $(wc -l <"$WORK/fonts-one")"
    fi
    if [ "$(wc -l <"$WORK/fonts-merged")" -eq $((2 * $(wc -l <"$WORK/fonts-one"))) ]; then
        echo "ok   valgrind into itself: mutool merge lists each twice"
    else
        fail "valgrind into itself: mutool merge lists $(wc -l <"$WORK/fonts-merged") fonts"
    fi
else
    fail "valgrind into itself: pdfdoc-insert: $(head -c 300 "$WORK/err")"
fi
rm -f "$WORK/self.pdf" "$WORK/merged.pdf" "$WORK/valgrind.pdf" "$WORK/valgrind-copy.pdf" "$WORK/rintro.pdf"

# 3. The reference manual's first 300 pages into a renamed copy of itself.
classic "$REFMAN" "$WORK/refman.pdf"
cp "$WORK/refman.pdf" "$WORK/refman-copy.pdf"
if "$INSERT" "$WORK/refman-copy.pdf" "$WORK/refman.pdf" "$WORK/refman-out.pdf" 1 300 >/dev/null 2>"$WORK/err"; then
    check_clean "reference manual into itself" "$WORK/refman-out.pdf"
    pages="$(qpdf --show-npages "$WORK/refman.pdf")"
    check_pages "reference manual into itself" "$WORK/refman-out.pdf" $((pages + 300))
    fonts "$WORK/refman.pdf" >"$WORK/fonts-one"
    fonts "$WORK/refman-out.pdf" >"$WORK/fonts-ours"
    if [ -s "$WORK/fonts-one" ] && cmp -s "$WORK/fonts-one" "$WORK/fonts-ours"; then
        echo "ok   reference manual into itself: pdffonts lists its $(wc -l <"$WORK/fonts-one") fonts (Type 3 aside) once"
    else
        fail "reference manual into itself: pdffonts lists other fonts: $(diff "$WORK/fonts-one" "$WORK/fonts-ours" | head -n 5)"
    fi
else
    fail "reference manual into itself: pdfdoc-insert: $(head -c 300 "$WORK/err")"
fi

peer_finish "insertions agree with qpdf, pdfinfo, mutool and pdffonts"
