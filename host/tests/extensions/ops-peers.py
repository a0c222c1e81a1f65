#!/usr/bin/python3
"""lumorahost op blur and op histogram beside vips on generated images:
the blur (a 5 x 5 box) is the same with and without the parallel
extension, and its interior is within one level of `vips conv` with the
same integer mask, at least 80% of it equal; the histogram at weight 255 is
`vips hist_find`'s, band by band.
Usage: ops-peers.py LUMORAHOST.exe"""
import os
import random
import struct
import subprocess
import sys
import tempfile

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "automation", "tests", "peers"))
from common import host

lumorahost = sys.argv[1]
work = tempfile.mkdtemp(prefix="ops-peer-")
rng = random.Random(49)
failures = []


def image(mode, width, height):
    """Smooth ramps with noise over them, so a blur changes every pixel."""
    bands = len(mode)
    data = bytearray()
    for y in range(height):
        for x in range(width):
            for b in range(bands):
                data.append(max(0, min(255, (x * (b + 1) + y * 2) % 256 + rng.randint(-40, 40))))
    return Image.frombytes(mode, (width, height), bytes(data))


def vips_image(path):
    """The pixels of a .v file: (width, height, bands, 32-bit counts)."""
    with open(path, "rb") as f:
        raw = f.read()
    width, height, bands = struct.unpack_from("<iii", raw, 4)
    return width, height, bands, struct.unpack_from("<%dI" % (width * height * bands), raw, 64)


mask = os.path.join(work, "box.mat")
with open(mask, "w") as f:
    f.write("5 5 25 0\n" + "1 1 1 1 1\n" * 5)

for mode, size in (("L", (211, 157)), ("RGB", (190, 133))):
    source = os.path.join(work, "in-%s.png" % mode)
    image(mode, *size).save(source)
    ours, alone, peer = (os.path.join(work, "%s-%s.png" % (n, mode)) for n in ("ours", "alone", "vips"))
    host(lumorahost, ["op", "blur", "--in", source, "--out", ours])
    host(lumorahost, ["op", "blur", "--in", source, "--out", alone, "--extensions", "none"])
    if Image.open(ours).tobytes() != Image.open(alone).tobytes():
        failures.append("%s blur: with parallel differs from without" % mode)
    subprocess.run(["vips", "conv", source, peer, mask, "--precision", "integer"], check=True)
    a, b = Image.open(ours), Image.open(peer).convert(mode)
    width, height = size
    bands = len(mode)
    pa, pb = a.tobytes(), b.tobytes()
    equal = total = worst = 0
    for y in range(2, height - 2):   # the interior: the edges are filled differently
        for x in range(2, width - 2):
            for c in range(bands):
                i = (y * width + x) * bands + c
                d = abs(pa[i] - pb[i])
                worst = max(worst, d)
                equal += d == 0
                total += 1
    print("%s blur: %.1f%% equal to vips conv, at most %d apart" % (mode, 100.0 * equal / total, worst))
    # vips rounds its integer convolution its own way: about 85% agree exactly.
    if worst > 1 or equal < 0.80 * total:
        failures.append("%s blur: %d%% equal, %d apart" % (mode, 100 * equal // total, worst))

    counts = os.path.join(work, "counts-%s.txt" % mode)
    host(lumorahost, ["op", "histogram", "--in", source, "--out", counts, "--weight", "255"])
    with open(counts) as f:
        arrays = [list(map(int, line.split())) for line in f]
    found = os.path.join(work, "hist-%s.v" % mode)
    subprocess.run(["vips", "hist_find", source, found], check=True)
    hw, hh, hb, values = vips_image(found)
    if len(arrays) != 6 or any(len(a) != 256 for a in arrays) or (hw, hh) != (256, 1):
        failures.append("%s histogram: %d arrays; vips %dx%d" % (mode, len(arrays), hw, hh))
        continue
    for plane in range(3):
        band = plane if hb == 3 else 0
        want = [values[v * hb + band] for v in range(256)]
        if arrays[plane] != want:
            failures.append("%s histogram: plane %d differs from vips hist_find" % (mode, plane + 1))
    print("%s histogram: %d pixels counted" % (mode, sum(arrays[0])))
for f in failures:
    print("FAIL " + f)
sys.exit(1 if failures else 0)
