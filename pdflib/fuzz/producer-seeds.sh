#!/bin/bash
# Writes seeds made by other producers (the files of
# pdflib/tests/peers/producers.sh, written at seed time): whole files for
# the open and repair targets; each stream's dictionary contents and raw
# data for the filter chain; JPEG data for the DCT decoder and fax data,
# behind its parameter bytes, for the fax decoder (layouts in JpegFuzz.h
# and FaxFuzz.h). Every seed is named "producer-..." so a rewrite replaces
# its own.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bash "$here/../tests/peers/producers.sh" --write "$work/files" >/dev/null
for target in open repair filter_chain jpeg_decode fax_decode; do
    mkdir -p "$here/corpus/$target"
    rm -f "$here/corpus/$target"/producer-*
done
for file in "$work/files"/*.pdf; do
    name="$(basename "$file" .pdf)"
    # Whole files only while small: the targets read every object.
    if [ "$(stat -c %s "$file")" -le 65536 ]; then
        cp "$file" "$here/corpus/open/producer-$name"
        cp "$file" "$here/corpus/repair/producer-$name"
    fi
    qpdf --object-streams=disable "$file" "$work/classic.pdf" 2>/dev/null || [ $? -eq 3 ]
    qpdf --json=2 --json-stream-data=none --decode-level=none "$work/classic.pdf" "$work/objects.json" 2>/dev/null ||
        [ $? -eq 3 ]
    python3 - "$work/objects.json" >"$work/streams" <<'PY'
import json, re, sys
objects = json.load(open(sys.argv[1]))["qpdf"][1]
for key, entry in objects.items():
    match = re.match(r"^obj:(\d+) \d+ R$", key)
    if match and isinstance(entry, dict) and "stream" in entry:
        d = entry["stream"]["dict"]
        filters = d.get("/Filter")
        filters = filters if isinstance(filters, list) else [filters] if filters else []
        parms = d.get("/DecodeParms") or {}
        parms = parms[0] if isinstance(parms, list) and parms else parms
        parms = parms if isinstance(parms, dict) else {}
        flags = (1 if parms.get("/EndOfLine") is True else 0) | (4 if parms.get("/EncodedByteAlign") is True else 0) \
            | (8 if parms.get("/BlackIs1") is True else 0) | (16 if parms.get("/EndOfBlock") is False else 0)
        k = int(parms.get("/K", 0)) & 0xFF
        columns = int(parms.get("/Columns", 1728))
        rows = min(255, int(parms.get("/Rows", 0)) or int(d.get("/Height", 0)))
        print(match.group(1), ",".join(f.lstrip("/") for f in filters) or "-", flags, k, columns, rows)
PY
    while read -r number filters flags k columns rows; do
        qpdf --show-object="$number" "$work/classic.pdf" >"$work/dict" 2>/dev/null || [ $? -eq 3 ]
        qpdf --show-object="$number" --raw-stream-data "$work/classic.pdf" >"$work/raw" 2>/dev/null || [ $? -eq 3 ]
        [ "$(stat -c %s "$work/raw")" -le 65000 ] || continue
        # The dictionary's contents after its "<<", then the data.
        { tail -c +3 "$work/dict" | tr -d '\n'; cat "$work/raw"; } >"$here/corpus/filter_chain/producer-$name-$number"
        case "$filters" in
        DCTDecode)
            { printf '\x00'; cat "$work/raw"; } >"$here/corpus/jpeg_decode/producer-$name-$number" ;;
        CCITTFaxDecode)
            python3 -c 'import sys; sys.stdout.buffer.write(bytes([int(sys.argv[1]), int(sys.argv[2]),
                int(sys.argv[3]) & 255, int(sys.argv[3]) >> 8, int(sys.argv[4]), 0]))' \
                "$flags" "$k" "$columns" "$rows" >"$work/head"
            cat "$work/head" "$work/raw" >"$here/corpus/fax_decode/producer-$name-$number" ;;
        esac
    done <"$work/streams"
done
