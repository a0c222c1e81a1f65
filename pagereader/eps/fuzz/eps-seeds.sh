#!/bin/bash
# Writes the seeds of the EPS converter's fuzz target: two bytes (the
# host's largest read and the read step), then a file: an early prolog
# with pending procsets, a later one with included procsets and a
# gradient, a Quillmark closing, a binary EPS header, a deferred box.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/corpus/convert"
mkdir -p "$out"
seed() { printf '%b' "$2" >"$out/$1"; }
seed early '\x05\x0d%!PS-Adobe-2.0 EPSF-1.2\r\n%%Creator: Delinea 88\r\n%%DocumentProcSets: Corvane_Delinea881 0 0\r\n%%DocumentProcSets: Corvane_Delinea1.1 0 0\r\n%%DocumentSuppliedProcSets: Corvane_Delinea881\r\n%%BoundingBox: 10 20 110 70\r\n%%EndComments\r\n%%EndProlog\r\n10 20 m 110 20 l f\r\n'
seed gradient '\x00\x40%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Delinea 7.0\n%DL5_FileFormat 2.0\n%DL5_ArtFlags: 0 0 0 1 0 0 1 0 0\n%%HiResBoundingBox: 10 20 110.5 70\n%%DocumentNeededResources: procset Corvane_DelineaA_DL5 1.0 0\n%%+ procset Corvane_blend 1.0 0\n%%DocumentCustomColors: (Spot)\n%%EndComments\n%%IncludeResource: procset Corvane_DelineaA_DL5 1.0 0\n%%IncludeResource: procset procset Corvane_blend_DL5\n%%EndProlog\n%%BeginSetup\n%DL5_BeginGradient: (G)\n(G) 0 3 Bd\n[\n0 1 0 0 0.5 (Spot) 0 30 0 %_Bs\n1 0 50 100 %_Bs\n0.2 0.4 0.6 0 0 70 50 %_Bs\nBD\n%DL5_BeginGradient: (R)\n(R) 1 2 Bd\n[\n0 0 0 50\n1 0 100 100\nBD\n%%EndSetup\n10 20 100 50 re f\n'
seed quillmark '\x03\x07%!PS-Adobe-3.0 EPSF-3.0\n%DL5_FileFormat 1.1\n%%Creator: Quillmark 8.0\n%%BoundingBox: 10 20 110 70\n%%EndComments\n%%IncludeResource: procset Corvane_Delinea_DL6_vars\n%%EndProlog\n%%BeginSetup\n%DL5_BeginGradient: (A)\n(A) 0 1 Bd\n[\n<\n00FF\n>\n%%EndSetup\n'
seed binary '\x00\x10\xc5\xd0\xd3\xc6\x1e\x00\x00\x00\x30\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 1 2 3 4\n\nPREVIEW'
seed atend '\x00\x01\x04%!PS\n%%BoundingBox: (atend)\n%%Creator: Delinea for Windows\n%%EndComments\n0 0 moveto\n%%Trailer\n%%BoundingBox: 7 8 9 10\n'
