#!/bin/bash
# Writes the seeds of the Flate, filter-chain and Standard-handler fuzz
# targets (see FlateFuzz.cpp, FilterChainFuzz.cpp, StdSecurityFuzz.cpp).
# Compressed seeds are made by zlib-flate.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
flate="$here/corpus/flate"
chain="$here/corpus/filter_chain"
security="$here/corpus/std_security"
mkdir -p "$flate" "$chain" "$security"
deflated() { printf "$1" | zlib-flate -compress; }

# Flate: five bytes (mode and predictor, columns, colours, depth and Effort,
# piece size), then the payload.
{ printf '\x00\x00\x00\x00\x00'; deflated 'a stream of text, a stream of text, a stream of text'; } >"$flate/decode"
{ printf '\x00\x00\x00\x00\x01'; deflated 'fed one byte at a time'; printf 'after'; } >"$flate/decode-bytewise"
{ printf '\x08\x02\x00\x00\x00'; deflated '\x02\x01\x02\x03\x02\x01\x01\x01\x02\x05\x05\x05'; } >"$flate/decode-png-up"
{ printf '\x00\x00\x00\x00\x00'; deflated 'cut short here' | head -c 9; } >"$flate/decode-truncated"
printf '\x01\x00\x00\x30\x00round trip at the default Effort, round trip' >"$flate/trip-default"
printf '\x0f\x04\x02\xb0\x03rows of pixels for the Paeth predictor, rows of pixels' >"$flate/trip-png"
printf '\x03\x07\x03\x03\x07tiff predicted samples \x00\x01\x02\x03\x04\x05\x06\x07' >"$flate/trip-tiff"

# Filter chain: dictionary contents, ">>", then the stream's bytes.
printf '/Filter /AHx >>414243>' >"$chain/hex"
{ printf '/Filter [/AHx /Fl] /DecodeParms [null << /Predictor 12 /Columns 3 >>] >>'
  deflated '\x02\x01\x02\x03\x02\x01\x01\x01' | od -An -tx1 | tr -d ' \n'; printf '>'; } >"$chain/hex-flate-png"
printf '/F /A85 /DP << /Predictor 2 >> >>87cURD]i,"Ebo80~>' >"$chain/inline-a85"
printf '/Filter /LZW >>\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01' >"$chain/lzw"
printf '/Filter [/RL /AHx /Unknown] >>\x02abc\x80' >"$chain/unknown-name"
printf '/Filter [/AHx 3] >>41>' >"$chain/not-a-name"
printf '/Filter /RL /EncodeParms /Name >>\x00x\x80' >"$chain/null-open"
printf '/Filter [/Fl /A85] /EncodeParms [<< /Effort 9 >> null] >>encoded both ways' >"$chain/encode-params"

# Standard handler: Encrypt contents, ">>", 16 bytes of the first ID, a password.
o="<$(printf '%064d' 1)>"
u="<$(printf '%064d' 2)>"
printf '/Filter /Standard /V 1 /R 2 /O %s /U %s /P -4 >>0123456789abcdefuser' "$o" "$u" >"$security/revision2"
printf '/Filter /Standard /R 1 /Owner %s /User %s /Perms -1 >>0123456789abcdef' "$o" "$u" >"$security/form1-integer"
printf '/Filter /Standard /R -4 /Owner (short) /Perms (eight b!) >>0123456789abcdefowner' >"$security/form1-block"
printf '/Filter /Standard /R 1 /Perms (7 bytes) >>0123456789abcdef' >"$security/form1-short-block"
printf '/Filter /Standard /V 2 /R 3 >>0123456789abcdef' >"$security/version2"
printf '/Filter /Other /R 2 >>' >"$security/other-filter"
printf '/Filter 7 >>' >"$security/filter-number"
