#!/bin/bash
# Writes the seeds of the scanner fuzz target into corpus/scanners: the
# first byte of each is the flags byte (bit 0 skips comments, bits 1-3 the
# reader's buffer size).
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/corpus/scanners"
mkdir -p "$out"
seed() { printf "$2" > "$out/$1"; }
seed object '\x01%%PDF-1.4\n7 0 obj\n<< /Type /Page /Kids [1 0 R 2 0 R] /N 1.5 /S (a\\(b\\)\\101\\\r\nc) /H <4142 4> >>\nendobj\n'
seed eof-marker '\x02%%%%EOF\r\nstartxref\n123\n%%%%EOF'
seed names '\x05/A#20B /C#4 /D#00 /E##41 //x \x0c1e5 +5 - . -.5'
seed strings '\x07(\r\n\r)(\\\n)(\\0053)(\\777)(((x)))<6a6B 4>'
seed content '\x09BT /F1 12 Tf 72 712 Td (Hello) Tj ET\nq 1 0 0 1 0 0 cm BI /W 1 /H 1 ID \x00\xff EI Q'
seed unterminated '\x0b(abc\\'
seed bad-hex '\x0d<41G>'
seed comments '\x0f%% a comment\r7 %%x\x00 8'
