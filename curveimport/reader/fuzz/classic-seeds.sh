#!/bin/bash
# Writes document seeds from the Debian manuals: the first pages of a few
# of them as classic files (no object streams, no compression of the
# cross-reference), each kept while under 64 KB, named "classic-...".
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
out="$here/corpus/document"
mkdir -p "$out"
rm -f "$out"/classic-*
for manual in /usr/share/R/doc/manual/R-intro.pdf /usr/share/R/doc/manual/R-admin.pdf; do
    [ -f "$manual" ] || continue
    name="$(basename "$manual" .pdf)"
    for page in 1 2 5; do
        qpdf --empty --pages "$manual" "$page" -- --object-streams=disable "$work/page.pdf" 2>/dev/null || [ $? -eq 3 ]
        if [ "$(stat -c %s "$work/page.pdf")" -le 65536 ]; then
            cp "$work/page.pdf" "$out/classic-$name-$page"
        fi
    done
done
