#!/bin/bash
# PDAFMRead of every fonts-urw-base35 AFM file against the script's own
# reading of them (afm-read.py): attributes and every metrics line. With the
# Wine build's tool at hand ($LUMORA_WINE_BIN), under Wine too.
# Usage: afm.sh <pdflib-sysfonts>
set -euo pipefail
tool="$1"
here="$(cd "$(dirname "$0")" && pwd)"
urw=/usr/share/fonts/type1/urw-base35
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
files=("$urw"/*.afm)
[ "${#files[@]}" -eq 35 ] || { echo "expected 35 AFM files in $urw, found ${#files[@]}"; exit 1; }
python3 "$here/afm-read.py" "${files[@]}" >"$work/expected"
# Every character metrics line of the set (entries past 600 are outside both readings).
[ "$(cat "${files[@]}" | grep -c '^C ')" -eq 28609 ] || { echo "unexpected metrics line count"; exit 1; }
"$tool" afm "${files[@]}" >"$work/ours"
diff "$work/expected" "$work/ours" >/dev/null || { diff "$work/expected" "$work/ours" | head -20; exit 1; }
echo "native: 35 files, $(grep -c '^char ' "$work/ours") characters agree"
if [ -n "${LUMORA_WINE_BIN:-}" ] && [ -f "$LUMORA_WINE_BIN/pdflib-sysfonts.exe" ]; then
    root="$(cd "$here/../../../../.." && pwd)"
    source "$root/scripts/wine-env.sh"
    winfiles=()
    for f in "${files[@]}"; do winfiles+=("Z:$(echo "$f" | tr / '\\')"); done
    wine "$LUMORA_WINE_BIN/pdflib-sysfonts.exe" afm "${winfiles[@]}" 2>/dev/null | tr -d '\r' >"$work/wine"
    diff "$work/expected" "$work/wine" >/dev/null || { diff "$work/expected" "$work/wine" | head -20; exit 1; }
    echo "Wine: 35 files agree"
fi
