#!/bin/bash
# Writes the seeds of the parser fuzz target into corpus/parser: the first
# byte of each is the flags byte (bit 0: 0 dictionary contents, 1 object 1
# of a file; bit 1: a repaired document).
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/corpus/parser"
mkdir -p "$out"
seed() { printf "$2" > "$out/$1"; }
seed contents '\x00/Type /Page /Kids [1 0 R 2 0 R] /N 1.5 /S (a\\(b\\)) /H <4142> /D << /E [true false null] >> >>'
seed inline-image '\x00/W 8 /H 8 /BPC 1 /F /AHx ID 00ff EI'
seed contents-errors '\x00/A 1 /B >> /C ] ID'
seed object-array '\x01[1 2 0 R [3 [4 [5]]] << /K /V >> (str) <41> 1 2 3 F -7 70000 R]'
seed object-scalar '\x0142 trailing'
seed object-stream '\x01<< /Length 3 >>\nstream\r\nxyz\nendstream'
seed object-repaired '\x03<< /Length 1 >>\nstream\nabcdef\nendstream'
seed object-deep '\x01[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]'
seed object-refs '\x01<< /Length 2 0 R /Next 1 0 R /Far 8388607 0 R >>'
