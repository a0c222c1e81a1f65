#!/bin/bash
# Our MD5 against md5sum on random inputs of every length up to 300 bytes
# and a few large ones.
# Usage: md5sum.sh PDFLIB_FILTER
set -euo pipefail
TOOL="$1"
source "$(dirname "$0")/peer-common.sh"
cd "$WORK"
for n in $(seq 0 300) 4095 4096 65536 1000003; do
    head -c "$n" /dev/urandom >"in-$n"
done
"$TOOL" md5 in-* >ours
md5sum in-* >theirs
if ! diff -u theirs ours; then
    echo "FAIL: digests differ"
    exit 1
fi
echo "md5sum agrees on $(wc -l <theirs) inputs"
