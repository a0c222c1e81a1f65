#!/bin/bash
# Damaged and linearized copies of real files against the undamaged file
# and qpdf's own reading of them.
#
# damaged-linearized.sh DUMP HINTS
#   DUMP   pdfcore-dump (every object of a file, canonically)
#   HINTS  pdflib-linear-hints (a linearized file's page hints)
#
# For each manual, a classic copy (no object streams) is made with qpdf;
# from it this script writes damaged variants. The first four must repair
# to the objects of the undamaged copy, exactly; a copy cut to its first
# two thirds and the manual itself (cross-reference streams, no trailer
# keyword) must fail with "Could not repair file." (0x40010005). The
# linearized copy (qpdf --linearize) must open through its first-page
# section to the entries of an ordinary open, dump as qpdf's JSON of it
# (compare-dump.py), and its page hints must agree with
# qpdf --show-linearization.
set -euo pipefail
DUMP=$1
HINTS=$2
HERE="$(cd "$(dirname "$0")" && pwd)"
# The full reference manual has far more entries than the store's budget.
MANUALS=(/usr/share/R/doc/manual/R-data.pdf /usr/share/doc/libtasn1-doc/libtasn1.pdf /usr/share/R/doc/manual/fullrefman.pdf)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() {
    passes=$((passes + 1))
}

# variant NAME IN OUT: writes one damaged copy.
variant() {
    python3 - "$1" "$2" "$3" <<'EOF'
import re, sys
kind, src, dst = sys.argv[1:]
data = open(src, 'rb').read()
if kind == 'shifted':
    line = data.index(b'\n') + 1
    data = data[:line] + b'%shift\n' + data[line:]
elif kind == 'startxref-halved':
    at = data.rindex(b'startxref')
    m = re.compile(rb'startxref\s+(\d+)').match(data, at)
    data = data[:m.start(1)] + str(int(m.group(1)) // 2).encode() + data[m.end(1):]
elif kind == 'entry-overwritten':
    at = data.rindex(b'startxref')
    table = int(re.compile(rb'startxref\s+(\d+)').match(data, at).group(1))
    m = re.compile(rb'xref\s+\d+\s+\d+\s*?\r?\n').match(data, table)
    first = m.end()
    data = data[:first] + b'#' * 18 + data[first + 18:]
elif kind == 'no-eof':
    at = data.rindex(b'%%EOF')
    data = data[:at] + data[at + 5:]
elif kind == 'two-thirds':
    data = data[:len(data) * 2 // 3]
open(dst, 'wb').write(data)
EOF
}

for manual in "${MANUALS[@]}"; do
    if [ ! -f "$manual" ]; then
        fail "$manual is missing (scripts/install-deps.sh installs it)"
        continue
    fi
    name=$(basename "$manual" .pdf)
    classic="$work/$name-classic.pdf"
    qpdf --object-streams=disable "$manual" "$classic" || [ $? -eq 3 ]
    "$DUMP" "$classic" >"$work/$name-classic.dump"
    "$DUMP" --trailer "$classic" >"$work/$name-classic-trailer.dump"
    # The undamaged copy as qpdf reads it: what the repairs must give.
    qpdf --json=2 --json-stream-data=inline --decode-level=none "$classic" "$work/$name-classic.json" 2>/dev/null || true
    if python3 "$HERE/compare-dump.py" "$work/$name-classic-trailer.dump" "$work/$name-classic.json" >"$work/$name-classic.diff"; then
        pass
    else
        fail "$name classic: objects differ from qpdf's JSON"
        head -n 5 "$work/$name-classic.diff"
    fi
    rm -f "$work/$name-classic.json"

    for kind in shifted startxref-halved entry-overwritten no-eof; do
        copy="$work/$name-$kind.pdf"
        variant "$kind" "$classic" "$copy"
        if ! "$DUMP" "$copy" >"$work/$name-$kind.dump" 2>"$work/$name-$kind.err"; then
            fail "$name $kind: $(cat "$work/$name-$kind.err")"
        elif ! cmp -s "$work/$name-classic.dump" "$work/$name-$kind.dump"; then
            fail "$name $kind: objects differ from the undamaged copy"
            diff "$work/$name-classic.dump" "$work/$name-$kind.dump" | head -5
        else
            pass
        fi
    done

    for kind in two-thirds original; do
        copy="$work/$name-$kind.pdf"
        if [ "$kind" = original ]; then cp "$manual" "$copy"; else variant "$kind" "$classic" "$copy"; fi
        status=0
        "$DUMP" "$copy" >/dev/null 2>"$work/$name-$kind.err" || status=$?
        if [ "$status" -ne 2 ] || ! grep -q "0x40010005" "$work/$name-$kind.err"; then
            fail "$name $kind: expected a clean repair failure, status $status: $(cat "$work/$name-$kind.err")"
        else
            pass
        fi
    done

    linear="$work/$name-linear.pdf"
    qpdf --linearize "$classic" "$linear" || [ $? -eq 3 ]
    if ! "$HINTS" "$linear" >"$work/$name-hints.ours"; then
        fail "$name linearized: $(tail -1 "$work/$name-hints.ours")"
        continue
    fi
    # qpdf's page offset hint table: the count of pages, then per page its
    # object count, length and shared identifiers.
    qpdf --show-linearization "$linear" | awk '
        /^npages:/ { print }
        /^Page Offsets Hint Table/ { table = 1; next }
        /Hint Table/ { table = 0 }
        table && /^Page [0-9]+:/ { print }
        table && /^  (nobjects|length|nshared_objects):/ { print }
        table && /^    identifier [0-9]+:/ { print }
    ' >"$work/$name-hints.peer"
    grep -v '^linearized \|^objects \|^entr' "$work/$name-hints.ours" >"$work/$name-hints.ours.table"
    if grep -q '^entries agree$' "$work/$name-hints.ours"; then
        pass
    else
        fail "$name linearized: the first-page open's entries differ: $(grep '^entr' "$work/$name-hints.ours")"
    fi
    if [ ! -s "$work/$name-hints.peer" ]; then
        fail "$name linearized: qpdf printed no page hints"
    elif ! cmp -s "$work/$name-hints.peer" "$work/$name-hints.ours.table"; then
        fail "$name linearized: page hints differ from qpdf's"
        diff "$work/$name-hints.peer" "$work/$name-hints.ours.table" | head -5
    else
        pass
    fi
    # Every object of the linearized copy as qpdf reads it; the entries
    # of the first-page open agree with this ordinary one (above).
    qpdf --json=2 --json-stream-data=inline --decode-level=none "$linear" "$work/$name-linear.json" 2>/dev/null || true
    if ! "$DUMP" --trailer "$linear" >"$work/$name-linear.dump" 2>"$work/$name-linear.err"; then
        fail "$name linearized: $(cat "$work/$name-linear.err")"
    elif ! python3 "$HERE/compare-dump.py" "$work/$name-linear.dump" "$work/$name-linear.json" >"$work/$name-linear.diff"; then
        fail "$name linearized: objects differ from qpdf's JSON"
        head -n 5 "$work/$name-linear.diff"
    else
        pass
    fi
    rm -f "$work/$name-linear.json"
    # The open started at the first-page section with the main table's base.
    read -r _ start base <"$work/$name-hints.ours"
    if [ "$start" -le 0 ] || [ "$base" -le 0 ]; then
        fail "$name linearized: start $start, base $base"
    else
        pass
    fi
done

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
