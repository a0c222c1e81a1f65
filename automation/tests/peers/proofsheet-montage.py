#!/usr/bin/python3
"""proofsheet against ImageMagick's montage: 31 generated JPEGs of distinct
flat colours and aspect ratios on a 10 x 12 inch page, 5 x 6 cells row by
row, at 72 and 144 pixels per inch, beside `montage -tile 5x6 -geometry
BxB+g+g -background none` over the files in the order proofsheet opened them.
Same sheet count and size, every thumbnail's alpha box within 1 pixel per
edge of montage's, each thumbnail's mean colour within 2 levels.
Usage: proofsheet-montage.py LUMORAHOST.exe"""
import os
import subprocess
import sys
import tempfile

from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from common import alpha_box, flat_jpegs, host, mean_colour, opened_order

lumorahost = sys.argv[1]
work = tempfile.mkdtemp(prefix="proofsheet-peer-")
folder = os.path.join(work, "images")
flat_jpegs(folder, 31, 40, 400)
failures = []
for resolution in (72, 144):
    cell = 2 * resolution            # 10 in / 5 columns, 12 in / 6 rows
    gap = cell / 8
    box = int(cell - gap)
    sheets = os.path.join(work, "ours-%d" % resolution)
    os.makedirs(sheets)
    _, _, trace = host(lumorahost, [
        "automate", "proofsheet", "--trace", "--out-folder", sheets, "InpD=" + folder + "/",
        "Wdth=720#Rlt", "Hght=864#Rlt", "Rslt=%d#Rsl" % resolution, "Md=RGBM", "RowO=true", "Cols=5", "Rows=6"])
    order = opened_order(trace)
    if sorted(order) != sorted(os.listdir(folder)):
        sys.exit("proofsheet opened %s" % order)
    montage = os.path.join(work, "montage-%d-%%d.png" % resolution)
    subprocess.run(["montage", "-tile", "5x6", "-geometry", "%dx%d+%d+%d" % (box, box, gap / 2, gap / 2),
                    "-background", "none"] + [os.path.join(folder, n) for n in order] + [montage], check=True)
    ours = sorted(os.listdir(sheets))
    theirs = sorted(f for f in os.listdir(work) if f.startswith("montage-%d-" % resolution))
    if len(ours) != len(theirs):
        failures.append("%d ppi: %d sheets, montage %d" % (resolution, len(ours), len(theirs)))
        continue
    exact = 0
    for index, (a, b) in enumerate(zip(ours, theirs)):
        mine = Image.open(os.path.join(sheets, a)).convert("RGBA")
        peer = Image.open(os.path.join(work, b)).convert("RGBA")
        if mine.size != (5 * cell, 6 * cell) or peer.size != mine.size:
            failures.append("%d ppi sheet %d: %s, montage %s" % (resolution, index, mine.size, peer.size))
            continue
        for k in range(min(30, 31 - 30 * index)):
            x, y = (k % 5) * cell, (k // 5) * cell
            ours_box = alpha_box(mine, x, y, x + cell, y + cell)
            peer_box = alpha_box(peer, x, y, x + cell, y + cell)
            where = "%d ppi sheet %d cell %d (%s)" % (resolution, index, k, order[30 * index + k])
            if not ours_box or not peer_box:
                failures.append("%s: box %s, montage %s" % (where, ours_box, peer_box))
                continue
            off = max(abs(p - q) for p, q in zip(ours_box, peer_box))
            exact += off == 0
            if off > 1:
                failures.append("%s: box %s, montage %s" % (where, ours_box, peer_box))
            colour, peer_colour = mean_colour(mine, ours_box), mean_colour(peer, peer_box)
            if max(abs(p - q) for p, q in zip(colour, peer_colour)) > 2:
                failures.append("%s: mean colour %s, montage %s" % (where, colour, peer_colour))
    print("%d ppi: %d sheets of %dx%d, %d of 31 boxes exact" % (resolution, len(ours), 5 * cell, 6 * cell, exact))
for f in failures:
    print("FAIL " + f)
sys.exit(1 if failures else 0)
