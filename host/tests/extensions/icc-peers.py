#!/usr/bin/python3
"""lumorahost op convert --link with and without profiler beside Little CMS.
Device links are made here by linkicc from Debian's profiles (read where
they are installed). 20,000 16-bit colours (random, the cube's corners and
edges) go through the host with profiler and through cmsDoTransform of the
same link (python ctypes over liblcms2; unoptimised, the Lab link with
default flags): within one unit, a few in 20,000 within two. 8-bit PNGs through op convert beside
tificc -l link -c0 on the same pixels: within one level. ITULab.icc (Lab
input) is the same with and without profiler; the host's own trilinear
error is printed beside it.
Usage: icc-peers.py LUMORAHOST.exe"""
import os
import random
import subprocess
import sys
import tempfile

import numpy
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "automation", "tests", "peers"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import host
from littlecms import NOOPTIMIZE, TYPE, lcms

lumorahost = sys.argv[1]
work = tempfile.mkdtemp(prefix="icc-peer-")
rng = random.Random(120)
failures = []
icc = "/usr/share/color/icc"


def colours():
    """Random colours, then every corner and points along every edge of the cube."""
    out = [[rng.randint(0, 65535) for _ in range(3)] for _ in range(20000 - 8 - 12 * 64)]
    corners = [[65535 * ((i >> k) & 1) for k in range(3)] for i in range(8)]
    out += corners
    for a in corners:
        for k in range(3):
            if a[k] == 0:
                for t in range(64):
                    c = list(a)
                    c[k] = t * 65535 // 63
                    out.append(c)
    return numpy.array(out[:20000], dtype=numpy.uint16)


def lcms_convert(link, inspace, outspace, values, flags):
    profile = lcms.cmsOpenProfileFromFile(link.encode(), b"r")
    transform = lcms.cmsCreateTransform(profile, TYPE[inspace], None, TYPE[outspace], 0, flags)
    data = numpy.ascontiguousarray(values, dtype=numpy.uint16)
    out = numpy.zeros_like(data)
    lcms.cmsDoTransform(transform, data.ctypes.data, out.ctypes.data, len(data))
    lcms.cmsDeleteTransform(transform)
    lcms.cmsCloseProfile(profile)
    return out.astype(numpy.int64)


def ours(link, values, extensions):
    source, result = os.path.join(work, "colours.txt"), os.path.join(work, "out.txt")
    numpy.savetxt(source, values, fmt="%d")
    host(lumorahost, ["--extensions", extensions, "op", "convert", "--link", link, "--in", source, "--out", result])
    return numpy.loadtxt(result, dtype=numpy.int64).reshape(-1, 3)


def linked(name, grid, *profiles):
    path = os.path.join(work, name)
    subprocess.run(["linkicc", "-r2.1", "-n%d" % grid, "-o", path] + list(profiles), check=True, capture_output=True)
    return path


values = colours()
links = [("sRGB to ECI-RGBv2", linked("rgb.icc", 17, icc + "/colord/sRGB.icc", icc + "/colord/ECI-RGBv2.icc"),
          "RGB", "RGB", NOOPTIMIZE),
         ("XYZ to sRGB", linked("xyz.icc", 17, "*XYZ", icc + "/colord/sRGB.icc"), "XYZ", "RGB", NOOPTIMIZE),
         # Unoptimised, Little CMS takes v2 Lab through floating point.
         ("sRGB to Lab", linked("lab.icc", 33, icc + "/sRGB.icc", "*Lab2"), "RGB", "Lab", 0)]
for name, link, inspace, outspace, flags in links:
    want = lcms_convert(link, inspace, outspace, values, flags)
    with_profiler = numpy.abs(ours(link, values, "profiler") - want)
    alone = numpy.abs(ours(link, values, "none") - want)
    print("%s: with profiler at most %d from Little CMS (mean %.3f, %d past 1); the host's trilinear %d (mean %.3f)" %
          (name, with_profiler.max(), with_profiler.mean(), (with_profiler > 1).sum(), alone.max(), alone.mean()))
    # Positions in a cell are kept to 1/32768 (Little CMS: 1/65536): in the
    # steepest cells of a 17-point grid one colour in 20,000 lands 2 units off.
    if with_profiler.max() > 2 or (with_profiler > 1).sum() > 10:
        failures.append("%s: %d units from Little CMS, %d colours past 1" %
                        (name, with_profiler.max(), (with_profiler > 1).sum()))

itu = icc + "/ITULab.icc"
a, b = ours(itu, values, "profiler"), ours(itu, values, "none")
print("ITULab.icc (Lab input): with and without profiler %s" % ("the same" if (a == b).all() else "DIFFERENT"))
if not (a == b).all():
    failures.append("ITULab.icc: profiler changed a Lab-input conversion")

# 8-bit pixels beside tificc.
pixels = numpy.array([[rng.randint(0, 255) for _ in range(3)] for _ in range(160 * 120)], dtype=numpy.uint8)
picture = Image.fromarray(pixels.reshape(120, 160, 3), "RGB")
source_png, source_tif = os.path.join(work, "in.png"), os.path.join(work, "in.tif")
picture.save(source_png)
picture.save(source_tif)
link = links[0][1]
out_png, out_tif = os.path.join(work, "out.png"), os.path.join(work, "out.tif")
host(lumorahost, ["--extensions", "profiler", "op", "convert", "--link", link, "--in", source_png, "--out", out_png])
subprocess.run(["tificc", "-l", link, "-c0", source_tif, out_tif], check=True, capture_output=True)
got = numpy.asarray(Image.open(out_png), dtype=numpy.int64)
want = numpy.asarray(Image.open(out_tif).convert("RGB"), dtype=numpy.int64)
d = numpy.abs(got - want)
print("8-bit through sRGB to ECI-RGBv2: at most %d from tificc, %.2f%% equal" % (d.max(), 100.0 * (d == 0).mean()))
if d.max() > 1:
    failures.append("8-bit: %d levels from tificc" % d.max())
for f in failures:
    print("FAIL " + f)
sys.exit(1 if failures else 0)
