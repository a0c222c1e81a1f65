#!/bin/bash
# Builds, then runs every test through CTest, side by side: under Wine each
# test program runs on a display and in a copy of the Wine prefix of its own
# (scripts/wine-test.sh). A failed test program is not run again.
# Arguments go to CTest; LUMORA_TEST_JOBS sets how many run at once.
set -euo pipefail
LUMORA_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$LUMORA_ROOT/scripts/build.sh"
source "$LUMORA_ROOT/scripts/wine-env.sh"
BUILD="${LUMORA_BUILD:-$LUMORA_ROOT/build}"
lumora_make_template_prefix
status=0
ctest --test-dir "$BUILD" --output-on-failure -j"${LUMORA_TEST_JOBS:-$(nproc)}" "$@" || status=$?

# The code that needs no Win32, natively under the sanitizers, with a few
# seconds of each fuzz target.
"$LUMORA_ROOT/scripts/native-tests.sh" || status=$?

exit "$status"
