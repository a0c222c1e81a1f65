#!/bin/bash
# Builds, then runs every test through CTest, side by side: under Wine each
# test program runs on a display and in a copy of the Wine prefix of its own
# (scripts/wine-test.sh). A failed test program is not run again.
# Beside them the code that needs no Win32 is built and tested natively
# under the sanitizers, with a few seconds of each fuzz target
# (scripts/native-tests.sh); its output follows the Wine tests'.
# Arguments go to the Wine tests' CTest; LUMORA_TEST_JOBS sets how many of
# them run at once. LUMORA_NATIVE_AFTER=1 starts the native half only when
# the Wine tests are done.
set -euo pipefail
LUMORA_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$LUMORA_ROOT/scripts/build.sh"
source "$LUMORA_ROOT/scripts/wine-env.sh"
BUILD="${LUMORA_BUILD:-$LUMORA_ROOT/build}"
lumora_make_template_prefix
status=0

native_log="$(mktemp)"
native=""
cleanup() {
    [ -z "$native" ] || kill -- "-$native" 2>/dev/null || true
    rm -f "$native_log"
}
trap cleanup EXIT
if [ "${LUMORA_NATIVE_AFTER:-0}" != 1 ]; then
    # Its own process group, so that an interrupted run ends all of it.
    set -m
    "$LUMORA_ROOT/scripts/native-tests.sh" >"$native_log" 2>&1 &
    native=$!
    set +m
fi

ctest --test-dir "$BUILD" --output-on-failure -j"${LUMORA_TEST_JOBS:-$(nproc)}" "$@" || status=$?

if [ -n "$native" ]; then
    wait "$native" || status=$?
    native=""
    cat "$native_log"
else
    "$LUMORA_ROOT/scripts/native-tests.sh" || status=$?
fi
exit "$status"
