# Sourced by the run-*-bench.sh scripts: the tree ROOT, the i686 build
# BUILD (LUMORA_BUILD), a work folder WORK removed on exit, and helpers.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${LUMORA_BUILD:-$ROOT/build}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# winpath FILE: FILE as a program under Wine names it.
winpath() { echo "Z:$(echo "$1" | tr / '\\')"; }

# bench_native OUT SOURCE...: the sources with the whole library (and the
# font data it makes at build time), natively, optimised and without
# sanitizers.
bench_native() {
    local out="$1" sources
    shift
    sources=$(cd "$ROOT/pdflib" && find core content document -name '*.cpp' ! -name '*Win.cpp' \
        ! -path '*/tests/*' ! -path '*/fuzz/*' ! -path '*/tools/*' | sort | sed "s|^|$ROOT/pdflib/|")
    [ -f "$WORK/fontdata/FontDataArrays.cpp" ] ||
        python3 "$ROOT/pdflib/document/fonts/data/make-font-data.py" /usr/lib/python3/dist-packages/reportlab/pdfbase \
            /usr/share/poppler/cMap /usr/share/fonts/type1/urw-base35 "$WORK/fontdata"
    # shellcheck disable=SC2086  # the sources are paths without blanks
    clang++ -std=c++17 -O2 -m32 -msse2 -I"$ROOT" -I"$WORK/fontdata" "$@" $sources "$WORK/fontdata/FontDataArrays.cpp" \
        -lz -o "$out"
}

# bench_pagereader_render: $WORK/pagereader-render (a page through the
# parser object into the host's raster port), natively as bench_native builds.
bench_pagereader_render() {
    python3 "$ROOT/host/fonts/data/make-encodings.py" /usr/lib/python3/dist-packages/reportlab/pdfbase \
        "$ROOT/pdflib/document/fonts/data/make-font-data.py" "$WORK/EncodingTables.inc"
    python3 "$ROOT/pagereader/translator/data/make-glyph-tables.py" "$ROOT/pdflib/document/fonts/data/make-font-data.py" \
        /usr/lib/python3/dist-packages/reportlab/pdfbase "$WORK/VRSGlyphTables.inc"
    bench_native "$WORK/pagereader-render" -I"$WORK" -I/usr/include/cairo -I/usr/include/freetype2 \
        "$ROOT/pagereader/translator/tools/PageRender.cpp" "$ROOT"/pagereader/vrs/VRS*.cpp \
        "$ROOT"/pagereader/translator/{VRSPDFTranslator,VRSPDFText}.cpp \
        "$ROOT/host/raster/GraphicsPort.cpp" "$ROOT/host/raster/ColourSpaces.cpp" \
        "$ROOT/host/fonts/FontTechnology.cpp" "$ROOT/host/fonts/FontFiles.cpp" \
        "$ROOT"/host/codecs/{ImageCodecs,PngCodec,JpegCodec,BmpCodec,GifCodec}.cpp \
        -L/usr/lib/i386-linux-gnu -lcairo -lfreetype -lpng -ljpeg
}

# round_times COMMAND...: the wall time in seconds of each of ROUNDS runs,
# output discarded, sorted, one a line.
round_times() {
    local i start end
    for i in $(seq "$ROUNDS"); do
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || true
        end=$(date +%s.%N)
        echo "$end - $start" | bc
    done | sort -n
}

# wall_seconds COMMAND...: the wall time of each of ROUNDS runs, output
# discarded, as min, median and max.
wall_seconds() {
    round_times "$@" | awk '{a[NR]=$1} END {printf "min %.3f s  median %.3f s  max %.3f s\n", a[1], a[int((NR+1)/2)], a[NR]}'
}

# median_seconds COMMAND...: the median of those times.
median_seconds() {
    round_times "$@" | awk '{a[NR]=$1} END {printf "%.3f\n", a[int((NR+1)/2)]}'
}

# tiffcp_seconds FILE: the wall time of one tiffcp -c none of FILE.
tiffcp_seconds() {
    local start end
    start=$(date +%s.%N)
    tiffcp -c none "$1" "$WORK/out.tif"
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

# bench_manuals: classic copies (no object streams) of R's full reference
# manual and of valgrind's manual, $WORK/fullrefman.pdf and $WORK/valgrind.pdf.
bench_manuals() {
    gzip -dc /usr/share/doc/valgrind/valgrind_manual.pdf.gz >"$WORK/valgrind-original.pdf"
    qpdf --object-streams=disable /usr/share/R/doc/manual/fullrefman.pdf "$WORK/fullrefman.pdf"
    qpdf --object-streams=disable "$WORK/valgrind-original.pdf" "$WORK/valgrind.pdf"
}

# fullrefman ($pdf, $pages pages), a one-page file for the peers' start-up
# ($WORK/one.pdf) and a native pdfdoc-dump ($WORK/pdfdoc-dump).
bench_fullrefman_with_dump() {
    bench_manuals
    pdf="$WORK/fullrefman.pdf"
    pages="$(qpdf --show-npages "$pdf")"
    printf '%%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>\nendobj\nxref\n0 4\n0000000000 65535 f\r\n0000000009 00000 n\r\n0000000058 00000 n\r\n0000000115 00000 n\r\ntrailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n186\n%%%%EOF\n' >"$WORK/one.pdf"

    echo "== building the native pdfdoc-dump"
    bench_native "$WORK/pdfdoc-dump" "$ROOT/pdflib/tools/PdfDocDump.cpp"
}
