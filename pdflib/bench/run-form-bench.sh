#!/bin/bash
# The form layer's benchmark: a generated form of PARENTS x KIDS terminal
# text fields (1,000 parents of 10 by default, each field its own widget),
# every widget's record with its full name, type, flags, V and DA, timed
# inside pdfdoc-form (--repeat: fresh openings, the opening left out),
# natively (optimised, without sanitizers) and under Wine (the i686 build's
# pdfdoc-form.exe); beside the wall time of `mutool run` walking the
# widgets with getFieldType, getFieldFlags, getValue and getLabel, and of
# `qpdf --json --json-key=acroform`, both including the opening.
# Usage: pdflib/bench/run-form-bench.sh [rounds] [parents kids]   (LUMORA_BUILD: the i686 build)
set -euo pipefail
ROUNDS="${1:-5}"
PARENTS="${2:-1000}"
KIDS="${3:-10}"
source "$(dirname "$0")/bench-common.sh"

echo "== building the native pdfdoc-form and the form generator"
bench_native "$WORK/pdfdoc-form" "$ROOT/pdflib/document/forms/tools/PdfDocForm.cpp" "$ROOT/pdflib/tests/InsertKit.cpp"
clang++ -std=c++17 -O2 -I"$ROOT" "$ROOT/pdflib/document/forms/tools/FormSamples.cpp" \
    "$ROOT/pdflib/document/forms/tests/FormKit.cpp" "$ROOT/pdflib/tests/PdfBuilder.cpp" -o "$WORK/samples"
"$WORK/samples" "$WORK" --bench "$PARENTS" "$KIDS"
form="$WORK/bench.pdf"
cat > "$WORK/walk.js" <<'JS'
var doc = new Document(scriptArgs[0]);
var count = 0;
for (var i = 0; i < doc.countPages(); ++i) {
    var widgets = doc.loadPage(i).getWidgets();
    for (var k = 0; k < widgets.length; ++k) {
        var w = widgets[k];
        w.getFieldType(); w.getFieldFlags(); w.getValue(); w.getLabel();
        ++count;
    }
}
print(count + " widgets");
JS
echo "==== $PARENTS parents of $KIDS fields ($(mutool run "$WORK/walk.js" "$form"))"
echo "mutool run walk.js:                 $(wall_seconds mutool run "$WORK/walk.js" "$form")"
echo "qpdf --json --json-key=acroform:    $(wall_seconds qpdf --json --json-key=acroform "$form")"
echo "-- every widget's record timed inside, native"
"$WORK/pdfdoc-form" --repeat "$ROUNDS" "$form" 2>&1 >/dev/null | grep records
echo "-- every widget's record timed inside, Wine"
if [ -f "$BUILD/bin/pdfdoc-form.exe" ]; then
    source "$ROOT/scripts/wine-env.sh"
    wine "$BUILD/bin/pdfdoc-form.exe" --repeat "$ROUNDS" "$(winpath "$form")" 2>&1 >/dev/null | tr -d '\r' | grep records
else
    echo "(no $BUILD/bin/pdfdoc-form.exe)"
fi
