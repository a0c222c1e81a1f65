#!/bin/bash
# Writes the seeds of the content interpreter's fuzz targets: content with
# two cut bytes, inline images after "BI" with a sink byte, and sampled
# functions as dictionary text, a line "%%" and the samples.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
compile="$here/corpus/content_compile"
inline="$here/corpus/inline_image"
function="$here/corpus/function"
mkdir -p "$compile" "$inline" "$function"
seed() { printf '%b' "$3" >"$1/$2"; }
seed "$compile" paths '\x03\x07q 1 0 0 RG 0 0 m 10 10 l 5 5 20 20 re W n S Q'
seed "$compile" text '\x02\x05BT /F1 12 Tf 10 20 Td (Hi) Tj [(a) -10 (b)] TJ 1 2 (c) " ET'
seed "$compile" colours '\x01\x09/C cs 1 sc 0.5 g 1 0 0 0 k /P0 scn 1 2 3 4 5 sc'
seed "$compile" dash '\x04\x02[2 3] 0 d [] 0 d 2 J 1 j 4 M 0.5 w 1 i'
seed "$compile" unknown '\x01\x01foo BX bar EX (str) PS /OC << /A [1 2] >> BDC EMC'
seed "$compile" inline '\x05\x06q BI /W 2 /H 2 /BPC 8 /CS /G ID abcd EI Q'
seed "$compile" arrays '\x02\x03[1 [2 3] 4] [(a) (b)] TJ'
seed "$inline" gray '\x02/W 4 /H 2 /BPC 8 /CS /G ID abcdefgh EI'
seed "$inline" ahx '\x01/W 4 /H 1 /BPC 8 /F /AHx ID 61626364> EI'
seed "$inline" mask '\x03/W 9 /H 2 /IM true /D [1 0] ID \xff\x80\x00\x00 EI'
seed "$inline" named '\x00/W 1 /H 1 /BPC 8 /CS /C ID abc junk EI'
seed "$function" one '\x40\x50\x60\x70\x80\x90\xa0\xb0<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 8 >>\n%%\n\x00\x80\xff'
seed "$function" two '\x00\x7f\x40\x90\x10\x20\x30\x40<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1] /Size [2 2] /BitsPerSample 12 /Decode [1 0 0 1] >>\n%%\n\x12\x34\x56\x78\x9a\xbc'
seed "$function" bits '\x40\x41\x42\x43\x44\x45\x46\x47<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [4] /BitsPerSample 2 /Encode [3 0] >>\n%%\n\x1b\xe4\x55'
