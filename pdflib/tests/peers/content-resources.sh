#!/bin/bash
# pdfcontent-dump --resources on every page of classic copies of the
# Debian manuals against pdffonts (object, name, type), mutool trace (the
# width of each glyph of fonts encoded by Differences or WinAnsiEncoding)
# and pdfimages (each image XObject's size, depth and components, and its
# samples: Flate exactly, DCT within 1 grey or 3 colour levels); the
# ICCBased default spaces of two manuals read with 3 components.
# LUMORA_PEER_SHARD=K/N runs part K of N (peer_share), each manual whole:
# its objects are listed once for the file.
# Usage: content-resources.sh PDFCONTENT_DUMP
set -euo pipefail
DUMP="$1"
HERE="$(cd "$(dirname "$0")" && pwd)"
source "$HERE/peer-common.sh"

# check NAME PDF EVERY - -: one whole file.
check() {
    local name="$1" pdf="$2"
    mkdir -p "$WORK/ours" "$WORK/theirs"
    if ! "$DUMP" --resources --images "$WORK/ours" "$pdf" >"$WORK/dump" 2>"$WORK/err"; then
        fail "$name: pdfcontent-dump: $(head -c 300 "$WORK/err")"
        return
    fi
    pdffonts "$pdf" >"$WORK/fonts" 2>/dev/null || true
    mutool trace "$pdf" >"$WORK/trace" 2>/dev/null || true
    pdfimages -list "$pdf" >"$WORK/images" 2>/dev/null || true
    pdfimages "$pdf" "$WORK/theirs/img" 2>/dev/null || true
    if python3 "$HERE/compare-content.py" "$WORK/dump" "$WORK/fonts" "$WORK/trace" "$WORK/images" "$WORK/theirs" \
        "$WORK/ours" >"$WORK/diff"; then
        echo "ok   $name: $(tail -n 1 "$WORK/diff")"
    else
        fail "$name:"
        head -n 20 "$WORK/diff"
    fi
    case "$peer_path" in
    *valgrind_manual*) grep -q '^colorspace [0-9]* family ICCBased components 3' "$WORK/dump" ||
        fail "$name: DefaultRGB is not ICCBased with 3 components" ;;
    *fullrefman*) grep -q '^colorspace [0-9]* family ICCBased components 3' "$WORK/dump" ||
        fail "$name: sRGB is not ICCBased with 3 components" ;;
    esac
    rm -rf "$WORK/ours" "$WORK/theirs" "$WORK/trace"
}

peer_share_files check whole
peer_finish "resources agree with pdffonts, mutool and pdfimages"
