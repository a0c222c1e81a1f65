#!/bin/bash
# The host's 16-bit conversion of S/2 x S/2 random colours through a 17-point
# device link (colord's sRGB.icc to ECI-RGBv2.icc, made here by linkicc),
# inside the host under Wine with its own slot 6 and with profiler
# (lumoraextbench --link, best of 3), beside Little CMS's cmsDoTransform of
# the same link natively on the same colours (python ctypes over liblcms2,
# optimised and with cmsFLAGS_NOOPTIMIZE, best of 3).
# Usage: profiler-bench.sh [size, default 8192]
set -euo pipefail
LUMORA_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${LUMORA_BUILD:-$LUMORA_ROOT/build}"
size="${1:-8192}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
icc=/usr/share/color/icc/colord
linkicc -r2.1 -n17 -o "$work/rgb.icc" "$icc/sRGB.icc" "$icc/ECI-RGBv2.icc" >/dev/null
"$LUMORA_ROOT/scripts/wine-test.sh" "$BUILD/bin/lumoraextbench.exe" --size "$size" --ops link --link "$work/rgb.icc"
/usr/bin/python3 - "$work/rgb.icc" "$size" <<'PY'
import ctypes, sys, time
import numpy
lcms = ctypes.CDLL("liblcms2.so.2")
lcms.cmsOpenProfileFromFile.restype = ctypes.c_void_p
lcms.cmsOpenProfileFromFile.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
lcms.cmsCreateTransform.restype = ctypes.c_void_p
lcms.cmsCreateTransform.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_uint32,
                                    ctypes.c_uint32, ctypes.c_uint32]
lcms.cmsDoTransform.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32]
RGB_16 = (4 << 16) | (3 << 3) | 2
side = int(sys.argv[2]) // 2
count = side * side
# The bench's colours: the same linear congruential generator, the high 16 bits.
seeds = numpy.empty(count * 3, dtype=numpy.uint32)
seed = numpy.uint64(120)
a, c = 1664525, 1013904223
# Blocks of the sequence by jumping: x_{k+j} = A_j x_k + C_j (mod 2^32).
block = 1 << 16
mult = numpy.empty(block, dtype=numpy.uint64)
add = numpy.empty(block, dtype=numpy.uint64)
m, s = 1, 0
for j in range(block):
    m = (m * a) & 0xFFFFFFFF
    s = (s * a + c) & 0xFFFFFFFF
    mult[j], add[j] = m, s
x = 120
for first in range(0, count * 3, block):
    n = min(block, count * 3 - first)
    seeds[first:first + n] = ((mult[:n] * x + add[:n]) & 0xFFFFFFFF).astype(numpy.uint32)
    x = int(seeds[first + n - 1])
colours = numpy.ascontiguousarray((seeds >> 16).astype(numpy.uint16))
out = numpy.zeros_like(colours)
profile = lcms.cmsOpenProfileFromFile(sys.argv[1].encode(), b"r")
for name, flags in (("optimised", 0), ("cmsFLAGS_NOOPTIMIZE", 0x0100)):
    transform = lcms.cmsCreateTransform(profile, RGB_16, None, RGB_16, 0, flags)
    best = 1e30
    for _ in range(3):
        start = time.perf_counter()
        lcms.cmsDoTransform(transform, colours.ctypes.data, out.ctypes.data, count)
        best = min(best, time.perf_counter() - start)
    lcms.cmsDeleteTransform(transform)
    print("%d x %d 16-bit colours through the link, Little CMS %s: %.3f" % (side, side, name, best))
PY
