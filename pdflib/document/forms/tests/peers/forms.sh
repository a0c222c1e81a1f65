#!/bin/bash
# The form kit's sample forms through pdfdoc-form against qpdf --json's
# form fields; then scripted edits, each saved file passing qpdf --check
# and read back by both to the tree the edit should leave.
# forms.sh PDFDOC-FORM PDFLIB-FORM-SAMPLES
set -euo pipefail
tool="$1"
samples="$2"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$samples" "$work"
status=0

compare() {  # FILE [NAMES [--names-only]]
    local file="$1" base
    base="$work/$(basename "$file" .pdf)"
    "$tool" "$file" > "$base.ours" || { echo "pdfdoc-form failed on $file"; status=1; return; }
    # Exit status 3: warnings (the loose sample's widgets are in no field).
    local code=0
    qpdf --json --json-key=acroform "$file" > "$base.qpdf" 2>/dev/null || code=$?
    if [ $code -ne 0 ] && [ $code -ne 3 ]; then echo "qpdf --json failed on $file"; status=1; return; fi
    if [ $# -gt 2 ]; then
        python3 "$here/compare-forms.py" "$base.ours" "$base.qpdf" --names "$2" "$3" || status=1
    elif [ $# -gt 1 ]; then
        python3 "$here/compare-forms.py" "$base.ours" "$base.qpdf" --names "$2" || status=1
    else
        python3 "$here/compare-forms.py" "$base.ours" "$base.qpdf" || status=1
    fi
}

# The loose sample's widgets are in no field yet: an input of the edits only.
for file in "$work"/*.pdf; do
    [ "$(basename "$file")" = loose.pdf ] || compare "$file"
done

edit() {  # NAME INPUT EXPECTED-NAMES [--names-only] OPERATION...
    local name="$1" input="$2" names="$3" only=""
    shift 3
    if [ "$1" = --names-only ]; then only="$1"; shift; fi
    local out="$work/edit-$name.pdf"
    if ! "$tool" --quiet "$input" "$@" save "$out"; then
        echo "edit $name: pdfdoc-form failed"; status=1; return
    fi
    local check
    check="$(qpdf --check "$out" 2>&1)" || { echo "edit $name: qpdf --check failed: $check"; status=1; return; }
    compare "$out" "$names" $only
}

edit file "$work/loose.pdf" "q,x.y.z" file 1:0 x.y.z file 1:1 q
edit merge "$work/loose.pdf" "x,x" file 1:0 x file 1:1 x
edit rename "$work/nested.pdf" "a.renamed,a.seven" rename 1:0 renamed
edit flags "$work/nested.pdf" "a.b,a.seven" flags a.b 1 6
edit explode "$work/nested.pdf" "a.b,a.seven" explode a
edit insert "$work/choices.pdf" "check,combo,list,on,push,radio,radio" insert "$work/buttons.pdf"
# The inserted a duplicates the target's: it is flattened and its kids are
# filed under the target's a. qpdf inherits V from the differently named a,
# which the form layer does not (V and DV pass only between records of one
# name): only the names are compared.
edit insert-duplicate "$work/two-widgets.pdf" "a,a,a.b,a.seven" --names-only insert "$work/nested.pdf"
# The flags edit shows in the file itself.
"$tool" "$work/edit-flags.pdf" | grep -q '"fullname": "a.b", "fieldtype": "/Tx", "fieldflags": 6' ||
    { echo "edit flags: a.b does not read 6"; status=1; }
exit $status
