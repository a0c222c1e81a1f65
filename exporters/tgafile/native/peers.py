#!/usr/bin/python3
"""Targa files against ImageMagick and Pillow, through the reader and writer
as targa_peer_tool runs them.

1. Files the peers write (raw and run-length; grey, palette, RGB, RGBA; top
   and bottom origin) must read into the pixels the peer itself reads.
2. Every kind of file we write (grey, indexed, 16, 24, 32 bits) must read
   back in both peers into our pixels; 16-bit files colour only, within 1,
   since peers widen 5 bits by rounding and may take the attribute bit for
   alpha.

Usage: peers.py <targa_peer_tool> <work folder>
"""
import os
import random
import subprocess
import sys

from PIL import Image

TOOL, WORK = sys.argv[1], sys.argv[2]
failures = []


def fail(message):
    failures.append(message)
    print("FAIL", message)


def test_image(mode, width=37, height=23, seed=3):
    """A picture with runs and noise, so that both packet kinds occur."""
    rng = random.Random(seed)
    image = Image.new("RGBA", (width, height))
    pixels = []
    for y in range(height):
        for x in range(width):
            if (x // 5 + y) % 3 == 0:
                pixels.append((x * 7 % 256, y * 11 % 256, 128, 255 - x))
            else:
                pixels.append((rng.randrange(256), rng.randrange(256), rng.randrange(256), rng.randrange(256)))
    image.putdata(pixels)
    if mode == "P":
        return image.convert("RGB").quantize(colors=40, method=Image.Quantize.MEDIANCUT)
    return image.convert(mode)


def ours(path):
    """Our reading: (width, height, planes, bytes) or an error text."""
    raw = os.path.join(WORK, "ours.raw")
    run = subprocess.run([TOOL, "read", path, raw], capture_output=True, text=True)
    if run.returncode != 0:
        return run.stdout.strip() or run.stderr.strip()
    width, height, planes = map(int, run.stdout.split())
    with open(raw, "rb") as f:
        return width, height, planes, f.read()


def peer_pixels_pillow(path, planes):
    image = Image.open(path)
    mode = {1: "L", 3: "RGB", 4: "RGBA"}[planes]
    return image.convert(mode).tobytes()


def peer_pixels_magick(path, planes):
    # ImageMagick keeps a bottom-left origin as the image's orientation and
    # hands out the rows as stored; -auto-orient gives the picture it shows.
    form = {1: "gray", 3: "rgb", 4: "rgba"}[planes]
    command = ["convert", path, "-auto-orient", "-depth", "8", form + ":-"]
    return subprocess.run(command, capture_output=True, check=True).stdout


def compare(name, got, want, planes, tolerance=0, colour_only=False):
    if len(got) != len(want):
        fail(f"{name}: {len(got)} bytes, the peer {len(want)}")
        return
    worst = 0
    for i, (a, b) in enumerate(zip(got, want)):
        if colour_only and planes == 4 and i % 4 == 3:
            continue
        worst = max(worst, abs(a - b))
    if worst > tolerance:
        fail(f"{name}: differs by up to {worst}")


# ---- 1. files the peers write ----------------------------------------------------------
for mode, planes in (("L", 1), ("P", 3), ("RGB", 3), ("RGBA", 4)):
    source = test_image(mode)
    for rle in (False, True):
        for top in (False, True):
            name = f"pillow-{mode}-{'rle' if rle else 'raw'}-{'top' if top else 'bottom'}.tga"
            path = os.path.join(WORK, name)
            options = {"orientation": 1 if top else -1}
            if rle:
                options["compression"] = "tga_rle"
            source.save(path, **options)
            result = ours(path)
            if isinstance(result, str):
                fail(f"{name}: {result}")
                continue
            compare(name, result[3], peer_pixels_pillow(path, planes), planes)

    png = os.path.join(WORK, f"source-{mode}.png")
    source.save(png)
    kind = {"L": "Grayscale", "P": "Palette", "RGB": "TrueColor", "RGBA": "TrueColorAlpha"}[mode]
    for rle in (False, True):
        for top in (False, True):
            name = f"magick-{mode}-{'rle' if rle else 'raw'}-{'top' if top else 'bottom'}.tga"
            path = os.path.join(WORK, name)
            command = ["convert", png, "-type", kind, "-orient", "TopLeft" if top else "BottomLeft"]
            command += ["-compress", "RLE" if rle else "None", path]
            subprocess.run(command, check=True)
            result = ours(path)
            if isinstance(result, str):
                fail(f"{name}: {result}")
                continue
            compare(name, result[3], peer_pixels_magick(path, result[2]), result[2])

# ---- 2. files we write -------------------------------------------------------------------
width, height = 41, 19
rng = random.Random(9)
for kind, planes in (("grey", 1), ("indexed", 1), ("16", 3), ("24", 3), ("32", 4)):
    raw = bytes(rng.randrange(256) for _ in range(width * height * planes))
    palette = bytes(rng.randrange(256) for _ in range(768)) if kind == "indexed" else b""
    src = os.path.join(WORK, f"ours-{kind}.raw")
    with open(src, "wb") as f:
        f.write(raw + palette)
    path = os.path.join(WORK, f"ours-{kind}.tga")
    if subprocess.run([TOOL, "write", kind, str(width), str(height), src, path]).returncode != 0:
        fail(f"{kind}: not written")
        continue
    result = ours(path)
    if isinstance(result, str):
        fail(f"ours-{kind}: {result}")
        continue
    _, _, got_planes, pixels = result
    for reader in (peer_pixels_pillow, peer_pixels_magick):
        name = f"ours-{kind} in {reader.__name__[12:]}"
        try:
            want = reader(path, got_planes)
        except Exception as error:  # the peer refusing our file is a failure too
            fail(f"{name}: {error}")
            continue
        if kind == "16":
            compare(name, want, pixels, got_planes, tolerance=1, colour_only=True)
        else:
            compare(name, want, pixels, got_planes)
    # Our own reading of our file matches what we meant to write.
    if kind == "indexed":
        expected = bytes(palette[p * 256 + v] for v in raw for p in range(3))
    elif kind == "16":
        expected = bytes(((v >> 3) << 3) | (v >> 5) for v in raw)
    else:
        expected = raw
    compare(f"ours-{kind} read back", pixels, expected, got_planes)

# ---- 3. opaque images and the widest files we write -------------------------------
# An image without transparency written at 32 bits (and at 16, whose
# attribute bit stands for alpha) is opaque in both peers; every kind at the
# widest size we write reads in both peers as we read it.
def peer_alpha(reader, path):
    if reader is peer_pixels_pillow:
        return Image.open(path).convert("RGBA").tobytes()[3::4]
    return peer_pixels_magick(path, 4)[3::4]


for kind, planes, w, h in (("32o", 3, 37, 11), ("16", 3, 37, 11), ("24", 3, 16000, 2), ("32", 4, 16000, 2),
                           ("grey", 1, 30000, 2), ("indexed", 1, 30000, 2), ("16", 3, 30000, 2), ("24", 3, 30000, 2),
                           ("32", 4, 30000, 2), ("32o", 3, 30000, 2)):
    raw = bytes(rng.randrange(256) for _ in range(w * h * planes))
    palette = bytes(rng.randrange(256) for _ in range(768)) if kind == "indexed" else b""
    src = os.path.join(WORK, f"wide-{kind}-{w}.raw")
    with open(src, "wb") as f:
        f.write(raw + palette)
    path = os.path.join(WORK, f"wide-{kind}-{w}.tga")
    if subprocess.run([TOOL, "write", kind, str(w), str(h), src, path]).returncode != 0:
        fail(f"{kind} {w} wide: not written")
        continue
    result = ours(path)
    if isinstance(result, str):
        fail(f"{kind} {w} wide, read back: {result}")
        continue
    _, _, got_planes, pixels = result
    # ImageMagick's resource policy here stops at 16000 pixels a side.
    readers = (peer_pixels_pillow, peer_pixels_magick) if w <= 16000 else (peer_pixels_pillow,)
    for reader in readers:
        name = f"{kind} {w} wide in {reader.__name__[12:]}"
        try:
            if kind in ("32o", "16"):
                alpha = peer_alpha(reader, path)
                if min(alpha) != 255:
                    fail(f"{name}: alpha down to {min(alpha)}, the image was opaque")
            else:
                compare(name, reader(path, got_planes), pixels, got_planes)
        except Exception as error:
            fail(f"{name}: {error}")

print(f"{len(failures)} failures")
sys.exit(1 if failures else 0)
