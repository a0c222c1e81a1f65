#!/bin/bash
# Writes the seeds of the content parser's fuzz target: content with two
# cut bytes in front.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
parse="$here/corpus/content_parse"
mkdir -p "$parse"
seed() { printf '%b' "$3" >"$1/$2"; }
seed "$parse" paths '\x03\x07q 1 0 0 RG 0 0 m 10 10 l 1 2 3 4 v 1 2 3 4 y 5 5 20 20 re W* n S Q b'
seed "$parse" text '\x02\x05BT /F1 12 Tf 200 Tz 5 Ts 10 20 Td (Hi) Tj [(a) -10 (b) 5] TJ 1 2 (c) " 7 Tr (d) Tj ET'
seed "$parse" fonts '\x01\x04BT /F0 10 Tf <00010002> Tj /T3 5 Tf (AB) Tj (x) Tj ET BT /F9 1 Tf (y) Tj ET'
seed "$parse" colours '\x01\x09/C0 cs 1 sc 0.5 g 1 0 0 0 k /Pattern cs /P0 scn 0.2 g /G0 gs /G9 gs'
seed "$parse" objects '\x04\x02/Im1 Do /Fm1 Do /No Do BI /W 2 /H 1 /BPC 8 /CS /G ID ab EI 500 0 d0'
seed "$parse" marked '\x02\x03/A BMC /B /M0 BDC /C << /K [1 (s) true null] /D << /E 1 >> >> BDC /P MP /P /M0 DP EMC EMC EMC'
seed "$parse" dash '\x01\x01[1 2 3 4 5 6 7 8 9 10 11 12] 3 d 2 J 1 j 4 M 0.5 w 1 i /Perceptual ri'
seed "$parse" unbalanced '\x01\x02q Q Q EMC'
