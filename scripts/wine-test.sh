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
# No debugger on an unhandled exception: the program ends at once with the
# exception's code (5 for an access violation) after Wine's one-line
# report, where winedbg --auto can hang until the test's time-out.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winedbg.exe="
wine "$@"
status=$?
# Above 128 the Linux process running the program was killed by a signal:
# Wine's own crash or a kill from outside, never an exception in the
# program, which ends with the exception's code.
if [ "$status" -gt 128 ] && [ "$status" -lt 192 ]; then
    signal=$((status - 128))
    echo "wine-test.sh: $(basename "$1"): the wine process was killed by signal $signal" \
        "(SIG$(kill -l "$signal" 2>/dev/null)), status $status: a crash of Wine itself or a kill from" \
        "outside; an exception in the program would end it with the exception's code" >&2
fi
exit "$status"
