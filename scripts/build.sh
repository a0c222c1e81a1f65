#!/bin/bash
# Installs what is missing, prepares Wine and the display, and builds
# everything into build/ (or $LUMORA_BUILD).
set -euo pipefail
LUMORA_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$LUMORA_ROOT/scripts/install-deps.sh"
source "$LUMORA_ROOT/scripts/wine-env.sh"
BUILD="${LUMORA_BUILD:-$LUMORA_ROOT/build}"
lumora_make_prefix
cmake -G Ninja -S "$LUMORA_ROOT" -B "$BUILD" \
    -DCMAKE_TOOLCHAIN_FILE="$LUMORA_ROOT/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -- -j"$(nproc)"
