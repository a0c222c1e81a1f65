#!/usr/bin/python3
"""ifconvert's RGB to CMYK beside ImageMagick's `convert -colorspace CMYK`
(its naive model, no profiles) on generated images: every plane of the
layered file the host writes must be within one level of ImageMagick's.
Usage: ifconvert-cmyk.py LUMORAHOST.exe"""
import os
import random
import subprocess
import sys
import tempfile

from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from common import host
from layered import read_layered

lumorahost = sys.argv[1]
work = tempfile.mkdtemp(prefix="ifconvert-peer-")
rng = random.Random(47)
width, height = 256, 96
pixels = [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(width * 64)]
pixels += [(x, x, x) for x in range(256)] * 16                                   # greys
pixels += [(x, 255 - x, (x * 7) % 256) for x in range(256)] * 16                  # saturated ramps
source = os.path.join(work, "in.png")
image = Image.new("RGB", (width, height))
image.putdata(pixels)
image.save(source)

ours = os.path.join(work, "ours.lud")
host(lumorahost, ["automate", "ifconvert", "--in", source, "--out", ours, "SrcM=URGB", "DstM=CMYM", "Fltt=true"])
peer = os.path.join(work, "peer.cmyk")
subprocess.run(["convert", source, "-colorspace", "CMYK", "-depth", "8", "cmyk:" + peer], check=True)
with open(peer, "rb") as f:
    theirs = f.read()
lud = read_layered(ours)
if (lud["mode"], lud["channels"], lud["columns"], lud["rows"]) != (4, 4, width, height):
    sys.exit("the layered file is mode %d, %d channels, %dx%d" % (lud["mode"], lud["channels"], lud["columns"],
                                                                  lud["rows"]))
worst, total = 0, 0
for c in range(4):
    plane = lud["planes"][c]
    for i in range(width * height):
        d = abs(plane[i] - theirs[i * 4 + c])
        worst = max(worst, d)
        total += d
mean = total / (4.0 * width * height)
print("RGB to CMYK beside convert -colorspace CMYK: max %d, mean %.4f" % (worst, mean))
if worst > 1:
    sys.exit("a plane differs from ImageMagick's by %d levels" % worst)
