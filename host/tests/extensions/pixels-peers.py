#!/usr/bin/python3
"""lumorahost op resize and op blend on generated images: the same bytes
with and without the parallel extension; the resize's size equal to
`vips resize`'s and its pixels within one level of a floating-point model
of the host's kernel (the same taps, phases and edges; weights and sums
unrounded); the blend within one level of `vips composite2 ... over`.
Usage: pixels-peers.py LUMORAHOST.exe"""
import math
import os
import random
import subprocess
import sys
import tempfile

import numpy
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "automation", "tests", "peers"))
from common import host

lumorahost = sys.argv[1]
work = tempfile.mkdtemp(prefix="pixels-peer-")
rng = random.Random(50)
failures = []


def image(mode, width, height):
    """Ramps, rings and noise: every kernel lobe has something to weigh."""
    y, x = numpy.mgrid[0:height, 0:width]
    bands = []
    for b in range(len(mode)):
        ring = 127 + 120 * numpy.sin(numpy.hypot(x - width / 3, y - height / 2) / (4 + 3 * b))
        noise = numpy.array([rng.randint(-30, 30) for _ in range(width * height)]).reshape(height, width)
        bands.append(numpy.clip((ring + x * (b + 1) * 0.3 + noise) % 256, 0, 255))
    pixels = numpy.dstack(bands).astype(numpy.uint8)
    return Image.fromarray(pixels[:, :, 0] if mode == "L" else pixels, mode)


def kernel(name, x):
    x = numpy.abs(x)
    if name == "lanczos3":
        return numpy.where(x < 3, numpy.sinc(x) * numpy.sinc(x / 3), 0.0)
    return numpy.where(x < 1, (1.5 * x - 2.5) * x * x + 1, numpy.where(x < 2, ((-0.5 * x + 2.5) * x - 4) * x + 2, 0.0))


def axis(name, size_in, size_out):
    """Per output pixel: the source index of each tap (edges repeated) and its weight."""
    scale = size_out / size_in
    stretch = min(scale, 1.0)
    reach = 3 if name == "lanczos3" else 2
    taps = math.ceil(2 * reach / stretch - 1e-9)
    taps += taps & 1
    before = taps // 2 - 1
    index = numpy.zeros((size_out, taps), dtype=numpy.int64)
    weight = numpy.zeros((size_out, taps))
    for x in range(size_out):
        at = (x + 0.5) / scale - 0.5
        whole = math.floor(at)
        phase = int(math.floor((at - whole) * 32 + 0.5))   # halves up, as the host rounds
        if phase == 32:
            phase, whole = 0, whole + 1
        r = numpy.arange(taps)
        w = kernel(name, ((r - before) - phase / 32) * stretch)
        weight[x] = w / w.sum()
        index[x] = numpy.clip(whole - before + r, 0, size_in - 1)
    return index, weight


def model(source, width, height, name):
    a = numpy.asarray(source, dtype=numpy.float64)
    if a.ndim == 2:
        a = a[:, :, None]
    cols, cw = axis(name, a.shape[1], width)
    rows, rw = axis(name, a.shape[0], height)
    middle = numpy.einsum("yxtp,xt->yxp", a[:, cols, :], cw)
    middle = numpy.clip(numpy.floor(middle + 0.5), 0, 255)   # the passes meet in bytes
    out = numpy.einsum("ytxp,yt->yxp", middle[rows, :, :], rw)
    return numpy.clip(numpy.floor(out + 0.5), 0, 255)


cases = [("RGB", (301, 203), "lanczos3", 0.5, None), ("RGB", (301, 203), "lanczos3", 0.37, None),
         ("RGBA", (240, 170), "bicubic", None, (413, 97)), ("L", (180, 190), "lanczos3", 1.7, None)]
for mode, size, name, scale, wh in cases:
    label = "%s %s %s" % (mode, name, scale if scale else "%dx%d" % wh)
    source = os.path.join(work, "in-%s.png" % mode)
    picture = image(mode, *size)
    picture.save(source)
    ours, alone = os.path.join(work, "ours.png"), os.path.join(work, "alone.png")
    sizing = ["--scale", str(scale)] if scale else ["--width", str(wh[0]), "--height", str(wh[1])]
    host(lumorahost, ["op", "resize", "--in", source, "--out", ours, "--kernel", name] + sizing)
    host(lumorahost, ["--extensions", "none", "op", "resize", "--in", source, "--out", alone, "--kernel", name] + sizing)
    if Image.open(ours).tobytes() != Image.open(alone).tobytes():
        failures.append("%s: with parallel differs from without" % label)
    result = Image.open(ours)
    if scale:
        peer = os.path.join(work, "vips.png")
        subprocess.run(["vips", "resize", source, peer, str(scale), "--kernel", name.replace("bicubic", "cubic")],
                       check=True)
        if Image.open(peer).size != result.size:
            failures.append("%s: %s, vips resize %s" % (label, result.size, Image.open(peer).size))
    want = model(picture, result.size[0], result.size[1], name)
    got = numpy.asarray(result, dtype=numpy.float64).reshape(want.shape)
    worst = numpy.abs(got - want).max()
    print("%s: %dx%d, at most %d from the model, %.1f%% equal" %
          (label, result.size[0], result.size[1], worst, 100.0 * (got == want).mean()))
    if worst > 1:
        failures.append("%s: %d levels from the model" % (label, worst))

base, layer = os.path.join(work, "base.png"), os.path.join(work, "layer.png")
image("RGB", 233, 151).save(base)
image("RGBA", 233, 151).save(layer)
ours, alone, peer = (os.path.join(work, n) for n in ("blend.png", "blend-alone.png", "blend-vips.png"))
host(lumorahost, ["op", "blend", "--in", base, "--layer", layer, "--out", ours])
host(lumorahost, ["--extensions", "none", "op", "blend", "--in", base, "--layer", layer, "--out", alone])
if Image.open(ours).tobytes() != Image.open(alone).tobytes():
    failures.append("blend: with parallel differs from without")
subprocess.run(["vips", "composite2", base, layer, peer, "over", "--compositing-space", "srgb"], check=True)
got = numpy.asarray(Image.open(ours).convert("RGB"), dtype=numpy.int64)
want = numpy.asarray(Image.open(peer).convert("RGB"), dtype=numpy.int64)
worst = numpy.abs(got - want).max()
print("blend: at most %d from vips composite2, %.1f%% equal" % (worst, 100.0 * (got == want).mean()))
if worst > 1:
    failures.append("blend: %d levels from vips composite2" % worst)
for f in failures:
    print("FAIL " + f)
sys.exit(1 if failures else 0)
