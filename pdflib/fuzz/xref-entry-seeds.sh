#!/bin/bash
# Writes the seeds of the cross-reference entry fuzz target into
# corpus/xref_entry: the first byte of each is the flags byte (bit 0 small
# blocks, bit 1 the table trusted without the check, bits 2-7 new objects),
# then entries of 20 bytes and what follows them.
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/corpus/xref_entry"
mkdir -p "$out"
seed() { printf "$2" > "$out/$1"; }
seed classic '\x140000000000 65535 f\r\n0000000017 00000 n\r\n0000000081 00000 n\r\ntrailer\n<< /Size 3 >>'
seed free-list '\x280000000003 65535 f\r\n0000000017 00000 n\r\n0000000004 00001 f\r\n0000000000 00002 f\r\n0000000081 00000 n\r\ntrailer'
seed looped '\x2a0000000002 65535 f\r\n0000000017 00000 n\r\n0000000002 65535 f\r\ntrailer'
seed separators '\x06\n0000000010 00000 n\r\r\n0000000020 00000 n \n0000000030 00000 n\r\ntrailer'
seed malformed '\x02000000001  00000 n\r\n00000000x0 00000 n\r\n0000000010 0000 n  \r\ntrailer'
seed small-blocks '\x070000000000 65535 f\r\n0000000100 00000 n\r\n0000000200 00000 n\r\n0000000300 00000 n\r\n'
seed truncated '\x020000000000 65535 f\r\n00000001'
