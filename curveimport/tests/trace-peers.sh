#!/bin/bash
# `lumorahost open curveimport --out paths.txt` (the Wine build) against
# `mutool trace` of the same page, by compare-trace.py: the generated path,
# image and text pages, and pages of the classic copies of the Debian
# manuals that draw no form XObject (valgrind's, libtasn1's, R-FAQ's and
# siscone's; a few pages of each). siscone's pages scale by 0.1 and then by
# 10, so their matrix entries carry 10 x 2^-16 of the 16.16 resolution.
# Usage: trace-peers.sh   (lumorahost.exe from $LUMORA_WINE_BIN)
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
BIN="${LUMORA_WINE_BIN:-$ROOT/build/bin}"
if [ ! -f "$BIN/lumorahost.exe" ] || [ ! -f "$BIN/plugins/curveimport.dll" ]; then
    echo "trace-peers: no Wine build in $BIN (set LUMORA_WINE_BIN)" >&2
    exit 1
fi
source "$ROOT/pdflib/tests/peers/peer-common.sh"

# check NAME FILE PAGE [ENTRY-ERROR]
check() {
    local name="$1" file="$2" page="$3" entry="${4:-0}"
    if ! "$ROOT/scripts/wine-test.sh" "$BIN/lumorahost.exe" open curveimport --in "$file" --page "$page" \
        --out "$WORK/ours.txt" >"$WORK/log" 2>&1; then
        fail "$name page $page: lumorahost open: $(tr -d '\r' <"$WORK/log" | grep -v success | tail -n 2 | tr '\n' ' ')"
        return
    fi
    mutool trace "$file" "$page" >"$WORK/mutool.xml" 2>/dev/null
    if python3 "$HERE/compare-trace.py" --entry-error "$entry" "$WORK/ours.txt" "$WORK/mutool.xml" >"$WORK/diff"; then
        echo "ok   $name page $page: $(head -n 1 "$WORK/diff")"
    else
        fail "$name page $page: $(head -c 900 "$WORK/diff")"
    fi
}

n=0
for name in $(python3 "$HERE/make-trace-pages.py" "$WORK/generated"); do
    check "$name" "$WORK/generated/$name.pdf" 1
    n=$((n + 1))
done

# plain_pages STEP FILE: pages (1-based) drawing no form XObject, every STEP-th, at most 5.
plain_pages() {
    qpdf --json=2 --json-key=pages --json-key=qpdf "$2" | python3 -c '
import json, sys
data = json.load(sys.stdin)
objects = data["qpdf"][1]
def get(value):
    if isinstance(value, str) and value.endswith(" R"):
        entry = objects.get("obj:" + value, {})
        return entry.get("value", entry.get("stream", {}).get("dict", {}))
    return value
def resources_of(node):
    node = get(node)
    while isinstance(node, dict) and node:
        if "/Resources" in node:
            return get(node["/Resources"])
        node = get(node.get("/Parent")) if node.get("/Parent") else None
    return {}
def has_form(resources):
    xobjects = get(resources.get("/XObject", {})) if isinstance(resources, dict) else {}
    return any(get(v).get("/Subtype") == "/Form" for v in (xobjects or {}).values() if isinstance(get(v), dict))
step, chosen = int(sys.argv[1]), []
for i, page in enumerate(data["pages"]):
    if i % step == step // 2 and not has_form(resources_of(page["object"])):
        chosen.append(str(i + 1))
print(" ".join(chosen[:5]))
' "$1"
}

peer_manuals >"$WORK/manuals"
while read -r name real <&3; do
    case "$real" in
    */valgrind_manual.pdf*) entry=0 step=60 ;;
    */libtasn1.pdf) entry=0 step=6 ;;
    */R-FAQ.pdf) entry=0 step=10 ;;
    */siscone-doc-pdf/pdf/refman.pdf*) entry=0.000153 step=60 ;;
    *) continue ;;
    esac
    peer_unpack "$real" "$WORK/original.pdf"
    qpdf --object-streams=disable "$WORK/original.pdf" "$WORK/$name.pdf" 2>/dev/null || true
    rm -f "$WORK/original.pdf"
    peer_classic "$WORK/$name.pdf" || continue
    for page in $(plain_pages "$step" "$WORK/$name.pdf"); do
        check "$name" "$WORK/$name.pdf" "$page" "$entry"
    done
    n=$((n + 1))
    rm -f "$WORK/$name.pdf"
done 3<"$WORK/manuals"
[ "$n" -gt 4 ] || fail "the manuals were not found"
peer_finish "curveimport against mutool trace: $n files"
