"""Shared by the automation peer checks and benchmarks: the host run
under Wine, generated flat-colour images and their alpha boxes."""
import os
import random
import subprocess
import sys

from PIL import Image

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
WINE_TEST = os.path.join(ROOT, "scripts", "wine-test.sh")


def host(lumorahost, args, check=True):
    """lumorahost under Wine; (exit code, stdout, stderr)."""
    run = subprocess.run([WINE_TEST, lumorahost] + args, capture_output=True, text=True, errors="replace")
    if check and run.returncode != 0:
        sys.exit("lumorahost %s failed (%d): %s" % (" ".join(args), run.returncode, run.stderr[-2000:]))
    return run.returncode, run.stdout, run.stderr


def flat_jpegs(folder, count, low, high, seed=47):
    """count JPEGs of distinct flat colours and aspect ratios, sides low..high."""
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(seed)
    names = []
    for i in range(count):
        width, height = rng.randint(low, high), rng.randint(low, high)
        colour = (rng.randint(20, 235), rng.randint(20, 235), rng.randint(20, 235))
        name = "img%02d.jpg" % i
        Image.new("RGB", (width, height), colour).save(os.path.join(folder, name), quality=95)
        names.append(name)
    return names


def opened_order(trace):
    """File names in the order the trace's Opn lines opened them."""
    names = []
    for line in trace.splitlines():
        if line.startswith("event Opn "):
            names.append(line.replace("\\", "/").rsplit("/", 1)[-1].strip())
    return names


def alpha_box(image, left, top, right, bottom):
    """The box (l, t, r, b) of pixels with alpha >= 128 inside the area, or None."""
    alpha = image.getchannel("A").crop((left, top, right, bottom)).point(lambda a: 255 if a >= 128 else 0)
    box = alpha.getbbox()
    if not box:
        return None
    return (box[0] + left, box[1] + top, box[2] + left, box[3] + top)


def mean_colour(image, box):
    """The mean RGB inside box, inset by 2 pixels from the edges the resamplers soften."""
    l, t, r, b = box
    inset = (l + 2, t + 2, r - 2, b - 2) if r - l > 6 and b - t > 6 else box
    region = image.convert("RGB").crop(inset)
    pixels = list(region.getdata())
    return tuple(sum(p[c] for p in pixels) / len(pixels) for c in range(3))
