#!/usr/bin/python3
"""pagestoimages beside pdftoppm: classic copies (qpdf --object-streams=disable)
of two manuals at 72 ppi, and a generated file of odd boxes (fractional
sides, a page turned 90 degrees) at 72, 150 and 300 ppi. The run must
write as many layered files as pdftoppm -cropbox writes images, each of that image's
size, white, read back by an independent reader of the layered format.
Usage: pagestoimages-pdftoppm.py LUMORAHOST.exe"""
import glob
import os
import subprocess
import sys
import tempfile

from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from common import host
from layered import read_layered

lumorahost = sys.argv[1]
work = tempfile.mkdtemp(prefix="pagestoimages-peer-")


def generated(path):
    """Pages of boxes 612.3 x 791.7, 100.5 x 200.2, 300 x 144.4 turned 90 (a
    crop box inside a larger media box) and 595.276 x 841.89 (the media box
    the page tree's root gives)."""
    pages = ["/MediaBox [0 0 612.3 791.7]", "/MediaBox [0 0 100.5 200.2]",
             "/MediaBox [0 0 400 300] /CropBox [50 100 350 244.4] /Rotate 90", ""]
    objects = ["<< /Type /Catalog /Pages 2 0 R >>",
               "<< /Type /Pages /MediaBox [0 0 595.276 841.89] /Kids [%s] /Count %d >>"
               % (" ".join("%d 0 R" % (i + 3) for i in range(len(pages))), len(pages))]
    objects += ["<< /Type /Page /Parent 2 0 R %s >>" % p for p in pages]
    out, offsets = b"%PDF-1.4\n", []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i + 1, body.encode())
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(path, "wb") as f:
        f.write(out)


sources = []
for manual in ("/usr/share/doc/r-doc-pdf/manual/R-data.pdf", "/usr/share/doc/libtasn1-doc/libtasn1.pdf"):
    classic = os.path.join(work, os.path.basename(manual))
    subprocess.run(["qpdf", "--object-streams=disable", manual, classic], check=True)
    sources.append((classic, [72]))
boxes = os.path.join(work, "boxes.pdf")
generated(boxes)
sources.append((boxes, [72, 150, 300]))

failures = []
for pdf, resolutions in sources:
    for resolution in resolutions:
        name = "%s-%d" % (os.path.splitext(os.path.basename(pdf))[0], resolution)
        out = os.path.join(work, name)
        os.makedirs(out)
        host(lumorahost, ["automate", "pagestoimages", "InpP=" + pdf, "OutD=" + out + "/", "BasN=page",
                          "Rslt=%d#Rsl" % resolution, "Md=RGBM"])
        peer = os.path.join(work, name + "-ppm")
        # The host's page is the crop box, as pdftoppm -cropbox renders it.
        subprocess.run(["pdftoppm", "-cropbox", "-r", str(resolution), pdf, peer], check=True)
        want = [Image.open(p).size for p in sorted(glob.glob(peer + "*.ppm"))]
        files = sorted(glob.glob(os.path.join(out, "page*.lud")))
        got = []
        for path in files:
            image = read_layered(path)
            if image["mode"] != 3 or image["channels"] != 3 or image["bits"] != 8:
                failures.append("%s: mode %d, %d channels, %d bits" % (path, image["mode"], image["channels"],
                                                                         image["bits"]))
            if any(plane.count(255) != len(plane) for plane in image["planes"]):
                failures.append("%s: not white" % path)
            got.append((image["columns"], image["rows"]))
        if got != want:
            failures.append("%s: %d files %s, pdftoppm %d images %s" % (name, len(got), got[:6], len(want), want[:6]))
        print("%s: %d pages, first %s" % (name, len(got), got[:4]))
if failures:
    sys.exit("\n".join(failures))
print("pagestoimages writes pdftoppm's page count and sizes")
