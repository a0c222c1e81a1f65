#!/bin/bash
# Checks Targa files against ImageMagick and Pillow: the reader and writer,
# built natively (as scripts/native-tests.sh builds them), as a command.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../../.." && pwd)"
BUILD="${LUMORA_NATIVE_BUILD:-$ROOT/build-native}"
need=""
for p in imagemagick python3-pil; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need="$need $p"
done
if [ -n "$need" ] && ! command -v convert >/dev/null; then
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $need
fi
# CTest passes the built program; run by hand, the script builds it.
program="${1:-}"
if [ -z "$program" ]; then
    CC=clang CXX=clang++ cmake -G Ninja -S "$ROOT" -B "$BUILD" -DLUMORA_NATIVE=ON >/dev/null
    cmake --build "$BUILD" --target targa_peer_tool
    program="$BUILD/bin/targa_peer_tool"
fi
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
/usr/bin/python3 "$(dirname "$0")/peers.py" "$program" "$out"
