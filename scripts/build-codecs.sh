#!/bin/bash
# Builds the host's image codecs (libpng and libjpeg-turbo from Debian's
# source packages), its page rasteriser (cairo over pixman, likewise) and its
# font engine (FreeType, from Debian's freetype) as static 32-bit Windows
# libraries into a cache prefix, once: a later run finds the stamp and
# returns at once. Natively the same code comes from Debian's libpng-dev,
# libjpeg62-turbo-dev, libcairo2-dev and libfreetype-dev.
# Fixes of ours to those sources sit in host/codecs/patches, one
# <source package>-<what>.patch each, applied with patch -p1.
#   LUMORA_CODECS  the prefix (default ~/.cache/lumora-codecs/i686-w64-mingw32-r<RECIPE>)
set -euo pipefail
LUMORA_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
# Raised whenever the libraries built here change (flags, versions, patches):
# each recipe has its own prefix, so builds linking an older one are never
# handed half-written libraries. host/codecs/CMakeLists.txt reads it.
RECIPE=5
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
# update's source may lag behind its binaries). When the mirror has lost a version's Debian diff but kept its upstream
# tarball, the tarball is unpacked once its checksum matches the .dsc.
fetch() {
    local package="$1" version
    for version in $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -rV); do
        (cd "$WORK" && apt-get source -qq --download-only "$package=$version" >/dev/null 2>&1) || true
        local dsc="$WORK/${package}_${version#*:}.dsc"
        [ -f "$dsc" ] || continue
        if ! (cd "$WORK" && dpkg-source -x "$(basename "$dsc")" "$2" >/dev/null 2>&1); then
            local orig sum
            orig="$(sed -n 's/^ [0-9a-f]\{32\} [0-9]* \(.*\.orig\.tar\.[a-z0-9]*\)$/\1/p' "$dsc" | head -1)"
            sum="$(sed -n "s/^ \([0-9a-f]\{32\}\) [0-9]* ${orig//./\\.}\$/\1/p" "$dsc" | head -1)"
            [ -n "$orig" ] && [ -f "$WORK/$orig" ] && echo "$sum  $WORK/$orig" | md5sum -c --quiet - || continue
            rm -rf "$WORK/$2" && mkdir -p "$WORK/$2"
            tar xf "$WORK/$orig" -C "$WORK/$2" --strip-components=1
            echo "build-codecs: $package $version (upstream tarball; the Debian diff is not served)"
        fi
        [ -d "$WORK/$2" ] || continue
        echo "build-codecs: $package $version"
        for fix in "$LUMORA_ROOT/host/codecs/patches/$package"-*.patch; do
            [ -f "$fix" ] || continue
            patch -s -p1 -d "$WORK/$2" < "$fix"
            echo "build-codecs: applied $(basename "$fix")"
        done
        return 0
    done
    echo "build-codecs: cannot fetch the source of $package" >&2
    return 1
}
fetch libpng1.6 png
fetch libjpeg-turbo jpeg
fetch pixman pixman
fetch cairo cairo
fetch freetype freetype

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
# Type 1, CFF and TrueType from memory are all the host's font services
# read: no compressed fonts, no bitmaps, no shaping.
# Its gzip module takes the system's zlib: its own copy would clash with the
# zlib the host links.
configure "$WORK/freetype" -DBUILD_SHARED_LIBS=OFF -DFT_REQUIRE_ZLIB=TRUE -DFT_DISABLE_BZIP2=TRUE \
    -DFT_DISABLE_PNG=TRUE -DFT_DISABLE_HARFBUZZ=TRUE -DFT_DISABLE_BROTLI=TRUE \
    -DZLIB_LIBRARY=/usr/i686-w64-mingw32/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/i686-w64-mingw32/include

# pixman and cairo come with autotools. cairo is cut to its image surface
# (its Windows surface and fonts stay in, as its Windows mutex and file
# names need them); no PNG, fonts or vector surfaces: the host writes PNG
# itself and hands cairo glyph outlines as paths. The make variables keep
# automake from regenerating what the Debian patches touched.
autobuild() {
    local dir="$1"; shift
    (cd "$dir" && PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig" PKG_CONFIG_PATH= ./configure --host=i686-w64-mingw32 \
        --prefix="$PREFIX" --disable-shared --enable-static CFLAGS="$FLAGS" "$@")
}
NOREGEN="ACLOCAL=: AUTOMAKE=: AUTOCONF=: AUTOHEADER=:"
# Their compilers' many warnings go to a log that is shown only on failure.
quiet() {
    "$@" >"$WORK/step.log" 2>&1 || { cat "$WORK/step.log" >&2; return 1; }
}
quiet autobuild "$WORK/pixman" --disable-gtk --disable-libpng --disable-openmp --disable-mmx --enable-sse2 --enable-ssse3
quiet make -C "$WORK/pixman/pixman" -j"$(nproc)" $NOREGEN
quiet make -C "$WORK/pixman/pixman" install $NOREGEN
quiet make -C "$WORK/pixman" install-pkgconfigDATA $NOREGEN
quiet autobuild "$WORK/cairo" --disable-xlib --disable-xcb --disable-qt --disable-quartz --disable-png --disable-gl \
    --disable-script --disable-ft --disable-fc --disable-ps --disable-pdf --disable-svg --disable-tee --disable-xml \
    --disable-gobject --disable-trace --disable-interpreter --disable-symbol-lookup --disable-valgrind \
    --disable-gtk-doc --enable-pthread=no
quiet make -C "$WORK/cairo/src" -j"$(nproc)" libcairo.la $NOREGEN
quiet make -C "$WORK/cairo/src" install-libLTLIBRARIES install-cairoincludeHEADERS install-nodist_cairoincludeHEADERS \
    $NOREGEN
touch "$STAMP"
