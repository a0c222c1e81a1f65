#!/usr/bin/python3
"""clampsize against `vips thumbnail --size WxH` and `convert -resize WxH`
on generated documents: the edge cases, then random sizes up to 6000 pixels
into random boxes up to 1000. The bounded side must equal the peers'; the
other equal or one less (the peers round, clampsize truncates: 1000 x 600
into 256 x 256 is 256 x 153 here, 256 x 154 there).
Usage: clampsize-resize.py LUMORAHOST.exe"""
import os
import random
import subprocess
import sys
import tempfile

from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from common import host

lumorahost = sys.argv[1]
work = tempfile.mkdtemp(prefix="clampsize-peer-")
cases = [(1000, 500, 256, 256), (500, 1000, 256, 256), (100, 50, 256, 256), (300, 200, 200, 300),
         (1000, 600, 256, 256)]
rng = random.Random(47)
cases += [(rng.randint(1, 6000), rng.randint(1, 6000), rng.randint(16, 1000), rng.randint(16, 1000))
          for _ in range(12)]
failures = []
for width, height, box_width, box_height in cases:
    source = os.path.join(work, "in-%dx%d.png" % (width, height))
    Image.new("RGB", (width, height), (90, 140, 200)).save(source, compress_level=1)
    ours, vips, magick = (os.path.join(work, n + ".png") for n in ("ours", "vips", "convert"))
    host(lumorahost, ["automate", "clampsize", "--in", source, "--out", ours,
                      "Wdth=%d#Pxl" % box_width, "Hght=%d#Pxl" % box_height])
    subprocess.run(["vips", "thumbnail", source, vips, "%d" % box_width, "--height", "%d" % box_height,
                    "--size", "both"], check=True)
    subprocess.run(["convert", source, "-resize", "%dx%d" % (box_width, box_height), magick], check=True)
    got = Image.open(ours).size
    for name, peer in (("vips", vips), ("convert", magick)):
        want = Image.open(peer).size
        # The side the box bounds: where the peer meets the box.
        bounded = 0 if want[0] == box_width else 1
        other = 1 - bounded
        if got[bounded] != want[bounded] or not (want[other] - 1 <= got[other] <= want[other]):
            failures.append("%dx%d into %dx%d: %s, %s %s" % (width, height, box_width, box_height, got, name, want))
    print("%dx%d into %dx%d: %dx%d" % (width, height, box_width, box_height, got[0], got[1]))
for f in failures:
    print("FAIL " + f)
sys.exit(1 if failures else 0)
