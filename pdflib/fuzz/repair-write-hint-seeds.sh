#!/bin/bash
# Writes the seed corpora of the repair, write-and-parse and hint fuzz
# targets: small damaged files, tree recipes and packed hint tables.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
python3 - "$here/corpus" <<'PY'
import os, struct, sys
root = sys.argv[1]

def put(folder, name, data):
    os.makedirs(os.path.join(root, folder), exist_ok=True)
    with open(os.path.join(root, folder, name), 'wb') as f:
        f.write(data)

objects = (b'%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n'
           b'2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n'
           b'3 0 obj\n<< /Length 11 >>\nstream\nBT /F1 Tf\nendstream\nendobj\n')
trailer = b'trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n0\n%%EOF\n'
put('repair', 'plain', objects + trailer)
put('repair', 'cr-only', (objects + trailer).replace(b'\n', b'\r'))
put('repair', 'two-trailers', objects + trailer + b'4 0 obj\n(x)\nendobj\ntrailer\n<< /Root 2 0 R >>\n')
put('repair', 'table', objects + b'xref\n0 4\n0000000000 65535 f \n0000000009 00000 n \n'
    b'0000000999 00002 n \n0000000000 00001 f \n' + trailer)
put('repair', 'unended-stream', objects.replace(b'endstream', b'end') + trailer)
put('repair', 'stray-paren', objects + b') ( \n' + trailer)

# Tree recipes: the bytes only steer the generator.
put('write_parse', 'small', bytes([3, 8, 2, 9, 1, 5, 4, 0, 1, 2, 3, 4]))
put('write_parse', 'strings', bytes([2, 8, 4, 5, 200] + list(range(256)) + [7, 3, 5, 40] + [0x28, 0x29, 0x5c] * 10))
put('write_parse', 'whole-fixed', bytes([0, 1, 0, 0, 2, 0]))
put('write_parse', 'nested', bytes([1] + [8, 1, 7, 1] * 12 + [1, 0x10, 0, 0, 0]))

def u32(v): return struct.pack('>I', v)
def u16(v): return struct.pack('>H', v)

def fields(values, bits):
    acc, n, out = 0, 0, bytearray()
    for v in values:
        acc = (acc << bits) | v; n += bits
        while n >= 8:
            n -= 8; out.append((acc >> n) & 0xFF)
    if n:
        out.append((acc << (8 - n)) & 0xFF)
    return bytes(out)

pages = (u32(4) + u32(1000) + u16(3) + u32(500) + u16(11) + u32(0) + u16(5) + u32(0) + u16(0) + u16(2)
         + u16(3) + u16(4) + u16(16) + fields([3, 0, 5], 3) + fields([1500, 0, 260], 11) + fields([2, 0, 3], 2)
         + fields([0, 1, 2, 3, 2], 3) + fields([0, 0, 0, 5, 9], 4) + fields([1, 2, 3], 5) + fields([4, 5, 6], 11))
shared = (u32(20) + u32(5000) + u32(2) + u32(4) + u16(2) + u32(40) + u16(7) + fields([10, 0, 60, 7], 7))
head = b'%PDF-1.5\n7 0 obj\n<< /Linearized 1 /L 1000000 /H [ 1100 200 ] /O 9 /E 3000 /N 3 /T 40000 >>\nendobj\nxref\n7 3\n'
head = head + b' ' * (-len(head) % 8)
def seed(shared_at, extra=b''):
    places = struct.pack('>6H', shared_at, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF)
    return bytes([len(head) // 8]) + places + head + pages + shared + extra
put('hints', 'three-pages', seed(len(pages)))
put('hints', 'shared-ahead', seed(len(pages) - 4))
put('hints', 'cut', seed(len(pages))[:-3])
PY
