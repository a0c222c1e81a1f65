#!/bin/bash
# Builds the code that needs no Win32 natively with the host's clang under
# the address and undefined-behaviour sanitizers, into $LUMORA_NATIVE_BUILD
# (default build-native/), and runs its tests and a few seconds of each fuzz
# target through CTest. Arguments go to ctest (e.g. -R descriptor).
set -euo pipefail
LUMORA_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$LUMORA_ROOT/scripts/install-deps.sh" >/dev/null
BUILD="${LUMORA_NATIVE_BUILD:-$LUMORA_ROOT/build-native}"
# Checks against peers that also run the Wine build's tools find them here.
if [ -d "${LUMORA_BUILD:-$LUMORA_ROOT/build}/bin" ]; then
    export LUMORA_WINE_BIN="$(cd "${LUMORA_BUILD:-$LUMORA_ROOT/build}/bin" && pwd)"
fi
CC=clang CXX=clang++ cmake -G Ninja -S "$LUMORA_ROOT" -B "$BUILD" -DLUMORA_NATIVE=ON >/dev/null
cmake --build "$BUILD" -- -j"$(nproc)"
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" "$@"
