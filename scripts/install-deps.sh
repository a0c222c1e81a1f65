#!/bin/sh
# Installs, from Debian's packages, whatever the build, the tests and the
# main job need and is not on this machine yet. The six lines before the
# last one are the peer tools that the PDF library's and the exporters' checks
# compare against (and write other producers' files with), the Debian
# manuals they read, and the packages whose tables and CMaps the font data
# is made from. The last line is the print capture of the printing tests
# (a private CUPS server; Wine's 32-bit side prints through libcups2:i386).
set -eu

need=""
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

packages="cmake ninja-build g++ g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
binutils-mingw-w64-i686 mingw-w64-i686-dev libz-mingw-w64-dev wine wine32:i386
xvfb xauth x11-utils googletest fonts-wqy-microhei
clang libclang-rt-14-dev stress-ng libpng-dev libjpeg62-turbo-dev dpkg-dev
libc6-dev:i386 libstdc++-12-dev:i386 libgcc-12-dev:i386 zlib1g-dev:i386 libpng-dev:i386 libjpeg62-turbo-dev:i386 libfreetype-dev:i386
libcairo2-dev:i386
qpdf mupdf-tools libjpeg-turbo-progs libtiff-tools imagemagick python3
graphicsmagick python3-cairo python3-pil giflib-tools gifsicle
r-doc-pdf valgrind docbook-xsl-doc-pdf siscone-doc-pdf gri-pdf-doc why3-doc-pdf libtasn1-doc
nettle-dev zlib1g-dev fontconfig bzip2
python3-reportlab poppler-data fonts-urw-base35 poppler-utils ghostscript fonts-liberation python3-fonttools libvips-tools
python3-numpy liblcms2-utils colord-data icc-profiles-free
cups-daemon cups-client libcups2:i386"
for p in $packages; do have "$p" || need="$need $p"; done
# The image codecs for Windows: built once from the packages' sources.
codecs="$(dirname "$0")/build-codecs.sh"
[ -z "$need" ] && exec "$codecs"

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $need
exec "$codecs"
