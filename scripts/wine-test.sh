#!/bin/bash
# Runs one test program under Wine on an Xvfb display and in a Wine prefix
# of its own, so that test programs run side by side without taking the
# focus or the input from each other. The prefix is a copy of the template
# prefix ($WINEPREFIX, made once); the display, the Wine server and the copy
# are gone afterwards. CTest runs every test program through this.
# Usage: wine-test.sh <program.exe> [arguments...]
set -uo pipefail
LUMORA_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
source "$LUMORA_ROOT/scripts/wine-env.sh"
template="$WINEPREFIX"
lumora_make_template_prefix
# Runs killed outright (a timeout) leave their folder: take those away first.
for stale in "$template".run.*; do
    if [ -f "$stale/pid" ] && ! kill -0 "$(cat "$stale/pid")" 2>/dev/null; then
        rm -rf "$stale"
    fi
done
work="$(mktemp -d "$template.run.XXXXXX")"   # beside the template: hard links reach it
echo $$ >"$work/pid"
LUMORA_XVFB_PID=""
cleanup() {
    WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null
    if [ -n "$LUMORA_XVFB_PID" ]; then
        kill "$LUMORA_XVFB_PID" 2>/dev/null
        wait "$LUMORA_XVFB_PID" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT
lumora_copy_prefix "$template" "$work/prefix" || exit 1
export WINEPREFIX="$work/prefix"
lumora_private_display "$work" || exit 1
wine "$@"
