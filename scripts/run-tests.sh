#!/bin/bash
# Builds, then runs every test under Wine through CTest.
set -euo pipefail
LUMORA_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$LUMORA_ROOT/scripts/build.sh"
source "$LUMORA_ROOT/scripts/wine-env.sh"
lumora_start_display
# A Wine server left from an earlier run may keep a desktop on a display that
# is gone: start the tests with a fresh one.
wineserver -k 2>/dev/null || true
BUILD="${LUMORA_BUILD:-$LUMORA_ROOT/build}"
# Dialog tests post input to a shared display; a program that fails is run
# again, up to three times in all, before it counts as failed.
ctest --test-dir "$BUILD" --output-on-failure -j4 --repeat until-pass:3 "$@"
