#!/bin/bash
# Writes the seeds of the simple filters' fuzz targets. Each seed starts
# with six bytes: the codec, the piece size and four parameter bytes (see
# SimpleFiltersFuzz.cpp and FilterRoundTripFuzz.cpp).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
decode="$here/corpus/simple_filters"
trip="$here/corpus/filter_roundtrip"
mkdir -p "$decode" "$trip"
seed() { printf "$3" > "$1/$2"; }
# Decoding: codec 0 ASCIIHex, 1 ASCII85, 2 RunLength, 3 LZW, 4 and 5 the
# predictors decoding and encoding.
seed "$decode" hex '\x00\x03\x00\x00\x00\x00 4a4B 0\n7>tail'
seed "$decode" hex-damage '\x00\x00\x00\x00\x00\x004A4X1>'
seed "$decode" a85 '\x01\x05\x00\x00\x00\x0087cURD]i,"Ebo80z!!~>'
seed "$decode" a85-partial '\x01\x00\x00\x00\x00\x009jqo^BlbD-BleB1DJ+*+F(f,q~>'
seed "$decode" a85-wrap '\x01\x01\x00\x00\x00\x00s8W-"~>'
seed "$decode" runlength '\x02\x02\x00\x00\x00\x00\x02abc\xffx\x7fabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz\x81q\x80'
seed "$decode" lzw-example '\x03\x00\x01\x00\x00\x00\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01'
seed "$decode" lzw-pieces '\x03\x01\x01\x00\x00\x00\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01'
seed "$decode" lzw-tiff '\x03\x00\x19\x01\x03\x05\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01'
seed "$decode" lzw-early0 '\x03\x00\x00\x00\x00\x00\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01'
seed "$decode" png-up '\x04\x03\x00\x04\x01\x01\x02\x05\x02\x03\x01\x01\x04\x09'
seed "$decode" png-paeth '\x04\x00\x18\x06\x03\x04\x04\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x04\x01\x01\x01'
seed "$decode" tiff-bits '\x05\x01\x00\x01\x01\x03\xa5\x5a\xff\x00'
# Round trips: codec 0-3 as above through encoder and decoder, 4 the predictors.
seed "$trip" hex '\x00\x07\x00\x00\x00\x00Hello, hex!\x00\xff'
seed "$trip" a85 '\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00Hello world\xff\xff\xff\xff\x01'
seed "$trip" runlength '\x02\x03\x00\x00\x00\x05aaaaaaabcdeeeeeeeeeeeeeeeeeeeeeeeeeeeeefg'
seed "$trip" lzw '\x03\x10\x01\x00\x00\x00-----A---B-----A---B-----A---Babababababa'
seed "$trip" lzw-tiff '\x03\x02\x06\x01\x02\x04\x10\x20\x30\x11\x21\x31\x12\x22\x32\x13\x23\x33'
seed "$trip" png-avg '\x04\x05\x06\x05\x02\x03\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c'
seed "$trip" tiff-2bit '\x04\x02\x02\x01\x00\x09\x1b\xe4\x93\x6c'
