#!/bin/bash
# pagereader-render's command line (IN.pdf OUT.png --dpi D) served by the
# Wine build's `lumorahost open pagereader`, so that render-peers.sh judges
# the module through its real entry.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../../.." && pwd)"
BIN="${LUMORA_WINE_BIN:-$ROOT/build/bin}"
IN="$1"
OUT="$2"
shift 2
exec "$ROOT/scripts/wine-test.sh" "$BIN/lumorahost.exe" open pagereader --in "$IN" --out "$OUT" "$@"
