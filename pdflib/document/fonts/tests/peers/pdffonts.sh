#!/bin/bash
# pdfdoc-dump --fonts on classic copies of the Debian manuals against
# pdffonts: for every font object, its name, its type (from the subtype and,
# for a Type0 font, its descendant's), its encoding (our index in pdffonts'
# words; pdffonts' Builtin, read from an embedded program, is taken for the
# Standard index) and whether it is embedded (Type 3 fonts always; a Type0
# font by its descendant).
# Usage: pdffonts.sh PDFDOC_DUMP
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
source "$HERE/font-peers.sh"

check() {
    pdffonts "$2" >"$WORK/theirs" 2>/dev/null || true
    peer_compare "$1" python3 "$HERE/compare-fonts.py" "$WORK/ours" "$WORK/theirs"
}
peer_font_dumps "$1" check
peer_finish "fonts agree with pdffonts"
