#!/usr/bin/python3
"""Paths files against Ghostscript: with prolog.ps defining the proc set the
setup opens, each generated file must parse and draw; its bbox device must
agree with the bounding box computed from the records, and its 72-dpi
picture with that of a plain program drawn straight from the records, but
for a few edge pixels.

Usage: peers.py <paths_peer_tool> <work folder>
"""
import os
import subprocess
import sys

from PIL import Image, ImageChops

TOOL, WORK = sys.argv[1], sys.argv[2]
PROLOG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "prolog.ps")
GS = ["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-dDEVICEWIDTHPOINTS=612", "-dDEVICEHEIGHTPOINTS=792", "-dFIXEDMEDIA"]
# A 1-point line reaches half a point past the path, a miter (limit 4) two.
BOX_TOLERANCE = 2.0
EDGE_PIXELS = 40
failures = []

for seed in range(1, 21):
    paths, model = os.path.join(WORK, f"{seed}.dl"), os.path.join(WORK, f"{seed}.ps")
    run = subprocess.run([TOOL, str(seed), paths, model], capture_output=True, text=True, check=True)
    exact = [float(v) for v in run.stdout.split()]
    box = subprocess.run(GS + ["-sDEVICE=bbox", PROLOG, paths, "-c", "showpage"], capture_output=True, text=True)
    if box.returncode != 0:
        failures.append(f"seed {seed}: Ghostscript refused the file: {box.stderr.strip()[:200]}")
        continue
    found = [line for line in box.stderr.splitlines() if line.startswith("%%HiResBoundingBox:")]
    drawn = [float(v) for v in found[0].split()[1:]] if found else []
    if len(drawn) != 4 or any(abs(a - b) > BOX_TOLERANCE for a, b in zip(drawn, exact)):
        failures.append(f"seed {seed}: bounding box {drawn}, the records give {exact}")
    pictures = []
    for source, extra in ((paths, [PROLOG]), (model, [])):
        png = source + ".png"
        subprocess.run(GS + ["-sDEVICE=pnggray", "-r72", "-sOutputFile=" + png] + extra + [source] +
                       (["-c", "showpage"] if extra else []), check=True)
        pictures.append(Image.open(png).convert("L"))
    differing = sum(1 for v in ImageChops.difference(*pictures).getdata() if v > 64)
    ink = sum(1 for v in pictures[1].getdata() if v < 128)
    if ink == 0 or differing > EDGE_PIXELS:
        failures.append(f"seed {seed}: {differing} pixels differ from the model's {ink} drawn")

for f in failures:
    print("FAIL", f)
print(f"{len(failures)} failures")
sys.exit(1 if failures else 0)
