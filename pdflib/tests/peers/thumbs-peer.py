#!/usr/bin/env python3
"""Thumbnails decoded by pdfdoc-dump against the PNGs `mutool extract` writes.

Usage: thumbs-peer.py PDFDOC_DUMP WORK
Writes a file whose pages carry thumbnails in gray, RGB and 4- and 8-bit
indexed colour (written as image XObjects, so that mutool extracts them),
has pdfdoc-dump write each as a PNM expanded through its palette, and
compares every pixel with mutool's PNG of the same object.
"""
import os
import struct
import subprocess
import sys
import zlib


def samples(n, seed):
    return bytes((i * 131 + seed * 17 + (i >> 3)) & 0xFF for i in range(n))


def thumbnails():
    """(name, dictionary keys, data) of each page's thumbnail."""
    w, h = 13, 7
    cases = []
    cases.append(("gray", f"/Width {w} /Height {h} /BitsPerComponent 8 /ColorSpace /DeviceGray", samples(w * h, 1)))
    cases.append(("rgb", f"/Width {w} /Height {h} /BitsPerComponent 8 /ColorSpace /DeviceRGB", samples(w * h * 3, 2)))
    palette16 = samples(16 * 3, 3)
    row4 = (w * 4 + 7) // 8
    cases.append(("indexed 4-bit",
                  f"/Width {w} /Height {h} /BitsPerComponent 4 /ColorSpace [/Indexed /DeviceRGB 15 <{palette16.hex()}>]",
                  samples(row4 * h, 4)))
    palette200 = samples(200 * 3, 5)
    cases.append(("indexed 8-bit",
                  f"/Width {w} /Height {h} /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 199 <{palette200.hex()}>]",
                  bytes(b % 200 for b in samples(w * h, 6))))
    return cases


def write_pdf(path, cases):
    objects = {}
    pages = []
    number = 3
    for name, keys, data in cases:
        thumb = number
        objects[thumb] = (b"<< /Type /XObject /Subtype /Image " + keys.encode() +
                          b" /Length " + str(len(data)).encode() + b" >>\nstream\n" + data + b"\nendstream")
        page = number + 1
        objects[page] = f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Thumb {thumb} 0 R >>".encode()
        pages.append(page)
        number += 2
    objects[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    kids = " ".join(f"{p} 0 R" for p in pages)
    objects[2] = f"<< /Type /Pages /Kids [{kids}] /Count {len(pages)} >>".encode()
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for n in sorted(objects):
        offsets[n] = len(out)
        out += f"{n} 0 obj\n".encode() + objects[n] + b"\nendobj\n"
    xref = len(out)
    size = max(objects) + 1
    out += f"xref\n0 {size}\n0000000000 65535 f\r\n".encode()
    for n in range(1, size):
        out += f"{offsets[n]:010d} 00000 n\r\n".encode()
    out += f"trailer\n<< /Size {size} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    open(path, "wb").write(out)
    return [p - 1 for p in pages]  # the thumbnails' object numbers


def read_pnm(path):
    data = open(path, "rb").read()
    fields = data.split(maxsplit=4)
    kind, w, h = fields[0], int(fields[1]), int(fields[2])
    channels = 1 if kind == b"P5" else 3
    pixels = fields[4][: w * h * channels]
    return w, h, channels, pixels


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at = 8
    idat = b""
    palette = None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at : at + 8])
        body = data[at + 8 : at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            w, h, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"PLTE":
            palette = body
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    bits_per_pixel = depth * channels
    stride = (w * bits_per_pixel + 7) // 8
    step = max(1, bits_per_pixel // 8)
    rows = []
    previous = bytearray(stride)
    pos = 0
    for _ in range(h):
        filter_type = raw[pos]
        line = bytearray(raw[pos + 1 : pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b = previous[i]
            c = previous[i - step] if i >= step else 0
            if filter_type == 1:
                line[i] = (line[i] + a) & 0xFF
            elif filter_type == 2:
                line[i] = (line[i] + b) & 0xFF
            elif filter_type == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif filter_type == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(line))
        previous = line
    out = bytearray()
    for line in rows:
        for x in range(w):
            if depth == 8:
                values = line[x * channels : (x + 1) * channels]
            else:
                bit = x * depth
                values = [(line[bit // 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1)]
            if colour == 3:
                out += palette[values[0] * 3 : values[0] * 3 + 3]
            elif colour in (0, 4):
                out.append(values[0] if depth == 8 else values[0] * 255 // ((1 << depth) - 1))
            else:
                out += bytes(values[:3])
    return w, h, 3 if colour in (2, 3, 6) else 1, bytes(out)


def main():
    dump, work = sys.argv[1], sys.argv[2]
    cases = thumbnails()
    pdf = os.path.join(work, "thumbs.pdf")
    numbers = write_pdf(pdf, cases)
    ours = os.path.join(work, "thumbs-ours")
    theirs = os.path.join(work, "thumbs-theirs")
    os.makedirs(ours, exist_ok=True)
    os.makedirs(theirs, exist_ok=True)
    subprocess.run([dump, "--thumbs", ours, pdf], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["mutool", "extract", os.path.abspath(pdf)], check=True, cwd=theirs,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    failures = 0
    for index, ((name, _, _), number) in enumerate(zip(cases, numbers)):
        mine = os.path.join(ours, f"page-{index}.pnm")
        png = os.path.join(theirs, f"image-{number:04d}.png")
        if not os.path.exists(mine) or not os.path.exists(png):
            print(f"FAIL {name}: missing {mine if not os.path.exists(mine) else png}")
            failures += 1
            continue
        a, b = read_pnm(mine), read_png(png)
        if a != b:
            print(f"FAIL {name}: ours {a[:3]} against mutool's {b[:3]}, pixels {'equal' if a[3] == b[3] else 'differ'}")
            failures += 1
        else:
            print(f"ok   {name}: {a[0]}x{a[1]}, {a[2]} channels, every pixel equal")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
