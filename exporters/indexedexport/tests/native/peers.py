#!/usr/bin/python3
"""Checks every GIF the writer suite saved (name.gif beside name.expect, the
pixels and transparency as the suite's own decoder read them) with other
decoders: giflib's gif2rgb for the pixels, giftext and gifsicle --info for
the structure, ImageMagick and Pillow for pixels and transparency."""
import glob
import os
import re
import subprocess
import sys
import tempfile

from PIL import Image

IMAGEMAGICK = "/usr/bin/convert-im6.q16"


def expected(path):
    with open(path, "rb") as f:
        head = f.readline().split()
        width, height, index, interlaced = (int(v) for v in head)
        data = f.read()
    assert len(data) == width * height * 4, path
    return width, height, index, bool(interlaced), data


def rgb_of(rgba):
    return bytes(b for i, b in enumerate(rgba) if i % 4 != 3)


def check(gif, width, height, index, interlaced, rgba, problems):
    name = os.path.basename(gif)

    # giflib: pixels as red, green, blue triples.
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.rgb")
        run = subprocess.run(["gif2rgb", "-1", "-o", out, gif], capture_output=True)
        if run.returncode != 0:
            problems.append(f"{name}: gif2rgb failed: {run.stderr.decode(errors='replace')}")
        elif open(out, "rb").read() != rgb_of(rgba):
            problems.append(f"{name}: gif2rgb pixels differ")

    text = subprocess.run(["giftext", gif], capture_output=True, text=True)
    # giftext reads one byte past an extension without data sub-blocks (an
    # empty comment: 21 FE 00) and stops there; the others read such files.
    data = open(gif, "rb").read()
    table_end = 13 + 3 * (2 << (data[10] & 7))
    empty_comment = data[table_end:table_end + 3] == b"\x21\xfe\x00"
    if empty_comment:
        pass
    elif text.returncode != 0 or "GIF file terminated normally" not in text.stdout:
        problems.append(f"{name}: giftext: {text.stdout[-200:]} {text.stderr}")
    m = re.search(r"Transparent Index: (\d+)", text.stdout)
    if (int(m.group(1)) if m else -1) != index:
        problems.append(f"{name}: giftext's transparent index differs")
    if ("Image is Interlaced" in text.stdout) != interlaced:
        problems.append(f"{name}: giftext's interlace differs")

    info = subprocess.run(["gifsicle", "--info", gif], capture_output=True, text=True)
    if info.returncode != 0 or f"+ image #0 {width}x{height}" not in info.stdout:
        problems.append(f"{name}: gifsicle --info: {info.stdout} {info.stderr}")
    m = re.search(r"transparent (\d+)", info.stdout)
    if (int(m.group(1)) if m else -1) != index:
        problems.append(f"{name}: gifsicle's transparent index differs")
    if ("interlaced" in info.stdout) != interlaced:
        problems.append(f"{name}: gifsicle's interlace differs")

    # ImageMagick: RGBA; colour compared where opaque.
    magick = subprocess.run([IMAGEMAGICK, gif + "[0]", "-depth", "8", "rgba:-"], capture_output=True)
    if magick.returncode != 0 or len(magick.stdout) != len(rgba):
        problems.append(f"{name}: ImageMagick read failed ({len(magick.stdout)} bytes) {magick.stderr[:200]}")
    else:
        got = magick.stdout
        for i in range(0, len(rgba), 4):
            alpha_ok = (got[i + 3] == 0) == (rgba[i + 3] == 0)
            if not alpha_ok or (rgba[i + 3] and got[i:i + 3] != rgba[i:i + 3]):
                problems.append(f"{name}: ImageMagick differs at pixel {i // 4}")
                break

    with Image.open(gif) as im:
        if im.size != (width, height):
            problems.append(f"{name}: Pillow size {im.size}")
            return
        got = im.convert("RGBA").tobytes()
        for i in range(0, len(rgba), 4):
            if (got[i + 3] == 0) != (rgba[i + 3] == 0) or (rgba[i + 3] and got[i:i + 3] != rgba[i:i + 3]):
                problems.append(f"{name}: Pillow differs at pixel {i // 4}")
                break
        if im.info.get("transparency", -1) != index:
            problems.append(f"{name}: Pillow's transparent index differs")


def main(directory):
    problems = []
    files = sorted(glob.glob(os.path.join(directory, "*.gif")))
    for gif in files:
        check(gif, *expected(gif[:-4] + ".expect"), problems)
    for p in problems:
        print(p)
    print(f"{len(files)} files, {len(problems)} problems")
    return 1 if problems or not files else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
