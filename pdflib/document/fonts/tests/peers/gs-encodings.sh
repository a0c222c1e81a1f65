#!/bin/bash
# The built-in encodings and the Symbol table, read back from the library,
# against ghostscript's encoding vectors. The Symbol table has apple at 240
# where the vector has Euro at 160.
# Usage: gs-encodings.sh <pdflib-fonts>
set -euo pipefail
TOOL="$1"
command -v gs >/dev/null || "$(dirname "$0")/../../../../../scripts/install-deps.sh"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
vector() { gs -q -dNODISPLAY -c "/$1 /Encoding findresource {=only ( ) print} forall quit"; }
status=0
index=0
for name in MacRomanEncoding MacExpertEncoding WinAnsiEncoding StandardEncoding PDFDocEncoding; do
    vector "$name" | tr ' ' '\n' | sed '/^$/d' >"$WORK/gs"
    "$TOOL" encoding "$index" | tr ' ' '\n' >"$WORK/ours"
    [ "$(wc -l <"$WORK/gs")" -eq 256 ] || { echo "ghostscript's $name has no 256 names"; status=1; }
    if ! diff <(nl -v0 "$WORK/gs") <(nl -v0 "$WORK/ours") >"$WORK/diff"; then
        echo "$name differs (ghostscript <, ours >):"
        head -20 "$WORK/diff"
        status=1
    fi
    index=$((index + 1))
done
vector SymbolEncoding | tr ' ' '\n' | sed '/^$/d' | nl -v0 | awk '$2 != ".notdef" && $2 != "Euro"' >"$WORK/symbol"
cut -f2 "$WORK/symbol" | "$TOOL" symbol-codes >"$WORK/codes"
paste <(awk '{print $1}' "$WORK/symbol") "$WORK/codes" | awk '$1 != $2 { bad++; print "Symbol code differs: " $0 } END { exit bad > 0 }' ||
    status=1
names=$(wc -l <"$WORK/symbol")
[ "$names" -eq 188 ] || { echo "ghostscript's Symbol vector holds $names names besides Euro, not 188"; status=1; }
[ "$(echo apple | "$TOOL" symbol-codes)" = 240 ] || { echo "apple is not 240"; status=1; }
[ "$(echo Euro | "$TOOL" symbol-codes)" = -1 ] || { echo "Euro is in the Symbol table"; status=1; }
[ "$status" -eq 0 ] && echo "encodings and the Symbol table match ghostscript's vectors"
exit "$status"
