#!/bin/bash
# Builds the host's image codecs (libpng and libjpeg-turbo from Debian's
# source packages) as static 32-bit Windows libraries into a cache prefix,
# once: a later run finds the stamp and returns at once. Natively the same
# code comes from Debian's libpng-dev and libjpeg62-turbo-dev.
# Fixes of ours to those sources sit in host/codecs/patches, one
# <source package>-<what>.patch each, applied with patch -p1.
#   LUMORA_CODECS  the prefix (default ~/.cache/lumora-codecs/i686-w64-mingw32-r<RECIPE>)
set -euo pipefail
LUMORA_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
# Raised whenever the libraries built here change (flags, versions, patches):
# each recipe has its own prefix, so builds linking an older one are never
# handed half-written libraries. host/codecs/CMakeLists.txt reads it.
RECIPE=2
PREFIX="${LUMORA_CODECS:-$HOME/.cache/lumora-codecs/i686-w64-mingw32-r$RECIPE}"
STAMP="$PREFIX/.built"
[ -f "$STAMP" ] && exit 0

mkdir -p "$PREFIX"
# Several builds may start at once: one builds, the others wait for it.
exec 9>"$PREFIX/.lock"
flock 9
[ -f "$STAMP" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
# apt-get source needs the source indexes of the suites the binaries come
# from: the binary lines copied as source lines, in whichever form they are.
if ! apt-cache showsrc libpng1.6 2>/dev/null | grep -q '^Package:'; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
            $SUDO tee /etc/apt/sources.list.d/lumora-src.sources >/dev/null
    else
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $SUDO tee /etc/apt/sources.list.d/lumora-src.list >/dev/null
    fi
    $SUDO apt-get update -qq
fi

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# The newest source version of a package that the mirror serves (a security
# update's source may lag behind its binaries).
fetch() {
    local package="$1" version
    for version in $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -rV); do
        if (cd "$WORK" && apt-get source -qq --download-only "$package=$version" >/dev/null 2>&1); then
            (cd "$WORK" && dpkg-source -x "${package}_${version#*:}.dsc" "$2" >/dev/null 2>&1)
            echo "build-codecs: $package $version"
            for fix in "$LUMORA_ROOT/host/codecs/patches/$package"-*.patch; do
                [ -f "$fix" ] || continue
                patch -s -p1 -d "$WORK/$2" < "$fix"
                echo "build-codecs: applied $(basename "$fix")"
            done
            return 0
        fi
    done
    echo "build-codecs: cannot fetch the source of $package" >&2
    return 1
}
fetch libpng1.6 png
fetch libjpeg-turbo jpeg

TOOLCHAIN="$LUMORA_ROOT/cmake/mingw-i686.cmake"
FLAGS="-O2 -msse2 -mfpmath=sse"
configure() {
    cmake -G Ninja -S "$1" -B "$1/build" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS_RELEASE="$FLAGS" -DCMAKE_INSTALL_PREFIX="$PREFIX" -Wno-dev "${@:2}" >/dev/null
    cmake --build "$1/build" -- -j"$(nproc)" >/dev/null
    cmake --install "$1/build" >/dev/null
}
# No SIMD: its assembler would be one more tool for a decoder that is not the
# host's bottleneck.
configure "$WORK/jpeg" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
configure "$WORK/png" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DZLIB_LIBRARY=/usr/i686-w64-mingw32/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/i686-w64-mingw32/include
touch "$STAMP"
