#!/usr/bin/env python3
"""Reads AFM files the way pdflib-sysfonts afm prints them, independently:
FontBBox, ItalicAngle (whole degrees toward zero), IsFixedPitch, CapHeight,
XHeight, and every character metrics line's code (-1: the next of 256,
257, ...), width and name (its letters and digits, at most 39)."""
import math
import os
import re
import sys


def read(path):
    attrs = {"bbox": [0, 0, 0, 0], "italic": 0, "fixed": 0, "cap": 0, "xheight": 0}
    chars = {}
    unencoded = 256
    in_metrics = False
    with open(path, "rb") as f:
        text = f.read().decode("latin-1")
    for line in re.split(r"\r\n|\r|\n", text):
        words = line.split()
        if not words:
            continue
        key = words[0]
        if key == "FontBBox":
            attrs["bbox"] = [math.trunc(float(v)) for v in words[1:5]]
        elif key == "ItalicAngle":
            attrs["italic"] = math.trunc(float(words[1]))
        elif key == "IsFixedPitch":
            attrs["fixed"] = 1 if words[1] == "true" else 0
        elif key == "CapHeight":
            attrs["cap"] = math.trunc(float(words[1]))
        elif key == "XHeight":
            attrs["xheight"] = math.trunc(float(words[1]))
        elif key == "StartCharMetrics":
            in_metrics = True
        elif key == "EndCharMetrics":
            break
        elif in_metrics and key == "C":
            fields = {}
            for field in line.split(";"):
                parts = field.split()
                if parts:
                    fields[parts[0]] = parts[1:]
            code = int(fields["C"][0])
            if code == -1:
                code = unencoded
                unencoded += 1
            if not 0 <= code < 600:
                continue
            width = int(float(fields["WX"][0]))
            name = re.match(r"[A-Za-z0-9]*", fields["N"][0]).group(0)[:39]
            chars[code] = (width, name)
    out = ["file " + os.path.basename(path)]
    out.append("bbox %d %d %d %d" % tuple(attrs["bbox"]))
    for key in ("italic", "fixed", "cap", "xheight"):
        out.append("%s %d" % (key, attrs[key]))
    for code in sorted(chars):
        width, name = chars[code]
        if width or name:
            out.append("char %d %d %s" % (code, width, name))
    return out


for path in sys.argv[1:]:
    print("\n".join(read(path)))
