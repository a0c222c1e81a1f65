#!/bin/bash
# Our Flate filter streams against zlib-flate: what we deflate (every
# Effort) zlib-flate inflates to the input, what zlib-flate deflates we
# inflate to the input, and zlib-flate's streams cut at every offset
# inflate to a prefix of the data, flagged as damaged.
# With the Wine build's pdflib-filter.exe as a second argument, that build
# must deflate to the same bytes and inflate zlib-flate's streams alike.
# Usage: zlib-flate.sh PDFLIB_FILTER [WINE_PDFLIB_FILTER.exe]
set -euo pipefail
TOOL="$1"
WINE_TOOL="${2:-}"
source "$(dirname "$0")/peer-common.sh"

# Inputs: empty, one byte, random, text, long runs, and sizes at the
# filter's 4,096-byte buffer.
: >"$WORK/empty"
printf 'x' >"$WORK/one"
head -c 100000 /dev/urandom >"$WORK/random"
seq 1 60000 >"$WORK/text"
head -c 300000 /dev/zero | tr '\0' 'q' >"$WORK/runs"
head -c 4096 "$WORK/text" >"$WORK/buffer"
head -c 4097 "$WORK/text" >"$WORK/buffer-plus-one"
cat "$WORK/text" "$WORK/random" "$WORK/runs" >"$WORK/mixed"
inputs="empty one random text runs buffer buffer-plus-one mixed"

for name in $inputs; do
    in="$WORK/$name"
    for effort in -1 0 1 2 3 4 5 6 7 8 9; do
        "$TOOL" deflate "$effort" "$in" "$WORK/ours.z" || { fail "deflate $name effort $effort"; continue; }
        if ! zlib-flate -uncompress <"$WORK/ours.z" >"$WORK/back" 2>"$WORK/err"; then
            fail "zlib-flate refuses our $name at effort $effort: $(cat "$WORK/err")"
        elif ! cmp -s "$in" "$WORK/back"; then
            fail "zlib-flate inflates our $name at effort $effort to other bytes"
        fi
    done
    # zlib-flate writes nothing at all for an empty input.
    [ -s "$in" ] || continue
    for level in 0 1 6 9; do
        zlib-flate -compress="$level" <"$in" >"$WORK/theirs.z"
        if ! "$TOOL" inflate "$WORK/theirs.z" "$WORK/back"; then
            fail "our inflate of zlib-flate's $name (level $level) ends damaged"
        elif ! cmp -s "$in" "$WORK/back"; then
            fail "our inflate of zlib-flate's $name (level $level) differs"
        fi
    done
done

if [ -n "$WINE_TOOL" ]; then
    for name in text mixed; do
        for effort in -1 0 9; do
            "$TOOL" deflate "$effort" "$WORK/$name" "$WORK/native.z"
            wine "$WINE_TOOL" deflate "$effort" "$(winepath -w "$WORK/$name")" "$(winepath -w "$WORK/wine.z")" \
                2>/dev/null || fail "the Wine build cannot deflate $name"
            cmp -s "$WORK/native.z" "$WORK/wine.z" || fail "the Wine build deflates $name at $effort otherwise"
        done
        zlib-flate -compress <"$WORK/$name" >"$WORK/theirs.z"
        wine "$WINE_TOOL" inflate "$(winepath -w "$WORK/theirs.z")" "$(winepath -w "$WORK/back")" 2>/dev/null &&
            cmp -s "$WORK/$name" "$WORK/back" || fail "the Wine build inflates zlib-flate's $name otherwise"
    done
fi

# Truncation at every offset of two streams.
seq 1 3000 >"$WORK/cut-text"
head -c 2000 /dev/urandom >"$WORK/cut-random"
for name in cut-text cut-random; do
    zlib-flate -compress <"$WORK/$name" >"$WORK/$name.z"
    "$TOOL" inflate-cuts "$WORK/$name.z" "$WORK/$name" || fail "cuts of $name"
done

peer_finish "zlib-flate agrees"
