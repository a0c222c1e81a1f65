#!/usr/bin/python3
"""Little CMS's cmsDoTransform of a three-channel 16-bit link on side x side
colours, optimised and with cmsFLAGS_NOOPTIMIZE, natively (best of 3): the
colours lumoraextbench --link converts (its generator, the high 16 bits).
Usage: littlecms-bench.py LINK.icc SIDE"""
import os
import sys
import time

import numpy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "extensions"))
from littlecms import NOOPTIMIZE, TYPE, lcms

link, side = sys.argv[1], int(sys.argv[2])
count = side * side
# The generator's steps by blocks: x[k + j] = A_j x[k] + C_j (mod 2^32).
block = 1 << 16
mult = numpy.empty(block, dtype=numpy.uint64)
add = numpy.empty(block, dtype=numpy.uint64)
m, s = 1, 0
for j in range(block):
    m = (m * 1664525) & 0xFFFFFFFF
    s = (s * 1664525 + 1013904223) & 0xFFFFFFFF
    mult[j], add[j] = m, s
seeds = numpy.empty(count * 3, dtype=numpy.uint32)
x = 120
for first in range(0, count * 3, block):
    n = min(block, count * 3 - first)
    seeds[first:first + n] = ((mult[:n] * numpy.uint64(x) + add[:n]) & 0xFFFFFFFF).astype(numpy.uint32)
    x = int(seeds[first + n - 1])
colours = numpy.ascontiguousarray((seeds >> 16).astype(numpy.uint16))
out = numpy.zeros_like(colours)
profile = lcms.cmsOpenProfileFromFile(link.encode(), b"r")
for name, flags in (("optimised", 0), ("cmsFLAGS_NOOPTIMIZE", NOOPTIMIZE)):
    transform = lcms.cmsCreateTransform(profile, TYPE["RGB"], None, TYPE["RGB"], 0, flags)
    best = 1e30
    for _ in range(3):
        start = time.perf_counter()
        lcms.cmsDoTransform(transform, colours.ctypes.data, out.ctypes.data, count)
        best = min(best, time.perf_counter() - start)
    lcms.cmsDeleteTransform(transform)
    print("%d x %d 16-bit colours through the link, Little CMS %s: %.3f" % (side, side, name, best))
lcms.cmsCloseProfile(profile)
