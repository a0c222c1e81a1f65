#!/bin/bash
# The font layer's benchmark on the classic copy of R's full reference
# manual: open, then for every font of every page's inherited Resources
# build its record, all its widths, its descriptor values and its integer
# widths (pdfdoc-dump --fonts --quiet), natively as a whole command
# (optimised, without sanitizers) and under Wine timed inside (the i686
# build's pdfdoc-dump.exe --repeat), beside mutool info -F and pdffonts on
# the same file; mutool is also given on a one-page file, for its start-up.
# Usage: pdflib/bench/run-fonts-bench.sh [rounds]   (LUMORA_BUILD: the i686 build)
set -euo pipefail
ROUNDS="${1:-5}"
source "$(dirname "$0")/bench-common.sh"

bench_fullrefman_with_dump

echo "==== fullrefman ($(stat -c %s "$pdf") bytes, $pages pages)"
echo "ours (pdfdoc-dump --fonts --quiet):  $(wall_seconds "$WORK/pdfdoc-dump" --fonts --quiet "$pdf")"
echo "mutool info -F:                      $(wall_seconds mutool info -F "$pdf")"
echo "mutool info -F (one-page file):      $(wall_seconds mutool info -F "$WORK/one.pdf")"
echo "pdffonts:                            $(wall_seconds pdffonts "$pdf")"
echo "-- timed inside, native"
"$WORK/pdfdoc-dump" --fonts --quiet --repeat "$ROUNDS" "$pdf" 2>&1 >/dev/null | grep walks
echo "-- timed inside, Wine"
if [ -f "$BUILD/bin/pdfdoc-dump.exe" ]; then
    source "$ROOT/scripts/wine-env.sh"
    wine "$BUILD/bin/pdfdoc-dump.exe" --fonts --quiet --repeat "$ROUNDS" "$(winpath "$pdf")" 2>&1 >/dev/null | tr -d '\r' | grep walks
else
    echo "(no $BUILD/bin/pdfdoc-dump.exe)"
fi
