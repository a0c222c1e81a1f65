#!/bin/bash
# Writes the seeds of the play fuzz target: a byte choosing the object call
# that stops the play, a byte of options (1 track Type 3 codes, 2 classify
# Japanese codes, 4 skip frame clips), then content over its resources.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
play="$here/corpus/content_play"
mkdir -p "$play"
seed() { printf '%b' "$2" >"$play/$1"; }
seed paths '\x00\x04q 2 w 1 0 0 RG 0 0 m 100 0 l S 1 g 0 0 10 10 re f 5 5 190 190 re W n Q'
seed text '\x03\x00BT /F1 12 Tf 200 Tz 5 Ts 10 20 Td (ab) Tj [(a) -120 (b)] TJ 12 TL T* 1 2 (c) " ET'
seed type3 '\x00\x01BT /T3 10 Tf (AB) Tj [(A) 500 (B)] TJ 7 Tr (A) Tj ET'
seed type0 '\x00\x02BT /F0 10 Tf <00010002> Tj [<0001> -50 <0002>] TJ ET'
seed xobjects '\x02\x00q 10 0 0 10 0 0 cm /Im1 Do Q /Fm1 Do /Pattern cs /P0 scn 0 0 5 5 re f'
seed inline '\x01\x00q 10 0 0 10 0 0 cm BI /W 1 /H 1 /BPC 8 /CS /G ID x EI Q BI /W 2 /H 1 /BPC 1 /IM true ID \x80 EI'
seed states '\x00\x00q [2 3] 0 d 1 J 2 j 4 M 0.5 i /G0 gs /C cs 1 sc Q Q BT q ET d0 1 2 3 4 5 6 d1'
