#!/usr/bin/env python3
"""Draws the wizard's pictures and the printed form's backgrounds.

make-art.py <resource dir> <program dir>
  resource dir: enroll.ico (32x32), internet.bmp, fax.bmp, mail.bmp (48x48)
  program dir: the six placeable metafiles mail/fax x usa/eur/row (.wmf),
               each a framed 7.5 x 2.5 inch heading at 1440 units per inch.
"""
import os
import struct
import sys


def bmp_rows(size, pixel):
    """Bottom-up 24-bit rows of pixel(x, y) -> (r, g, b), padded to 4 bytes."""
    rows = []
    for y in range(size - 1, -1, -1):
        row = b"".join(struct.pack("BBB", *reversed(pixel(x, y))) for x in range(size))
        rows.append(row + b"\0" * ((4 - len(row) % 4) % 4))
    return b"".join(rows)


def bitmap_file(size, pixel):
    bits = bmp_rows(size, pixel)
    info = struct.pack("<IiiHHIIiiII", 40, size, size, 1, 24, 0, len(bits), 2835, 2835, 0, 0)
    return struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(bits), 0, 0, 14 + len(info)) + info + bits


def icon_file(size, pixel):
    bits = bmp_rows(size, pixel)
    mask = b"\0" * (((size + 31) // 32) * 4 * size)
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 24, 0, len(bits) + len(mask), 0, 0, 0, 0)
    image = info + bits + mask
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", size, size, 0, 0, 1, 24, len(image), 22) + image


def badge(colour, mark):
    """A coloured disc with a white mark (function of x, y in 0..1)."""
    def pixel(x, y, size=48):
        u, v = (x + 0.5) / size, (y + 0.5) / size
        if (u - 0.5) ** 2 + (v - 0.5) ** 2 > 0.22:
            return (236, 233, 216)
        return (255, 255, 255) if mark(u, v) else colour
    return pixel


# ---- placeable metafiles -------------------------------------------------------

def record(function, *words):
    return struct.pack("<IH", 3 + len(words), function) + struct.pack("<%dh" % len(words), *words)


def text_record(x, y, text):
    data = text.encode("ascii")
    if len(data) % 2:
        data += b"\0"
    words = struct.unpack("<%dh" % (len(data) // 2), data)
    return record(0x0521, len(text.encode("ascii")), *words, y, x)


def metafile(width, height, title, subtitle):
    """Our heading: a frame, a rule, two lines of text; upi 1440."""
    body = b"".join([
        record(0x02FA, 0, 20, 0, 0, 0),          # CreatePenIndirect: solid, 20 units, black
        record(0x012D, 0),                       # SelectObject(pen)
        record(0x02FC, 1, 0, 0, 0),              # CreateBrushIndirect: hollow
        record(0x012D, 1),                       # SelectObject(brush)
        record(0x0102, 1),                       # SetBkMode(TRANSPARENT)
        record(0x041B, height - 40, width - 40, 40, 40),   # Rectangle(bottom, right, top, left)
        record(0x0214, height // 2, 40),         # MoveTo
        record(0x0213, height // 2, width - 40),  # LineTo
        record(0x02FB, -200, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 0, 0, 0),  # CreateFontIndirect: 10 points, bold
        record(0x012D, 2),
        text_record(200, 300, title),
        text_record(200, height // 2 + 300, subtitle),
        record(0x01F0, 2), record(0x01F0, 1), record(0x01F0, 0),
        record(0x0000),                          # end
    ])
    max_record = max_words(body)
    words = 9 + len(body) // 2
    header = struct.pack("<HHHIHIH", 1, 9, 0x0300, words, 3, max_record, 0)
    placeable = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, 0, 0, width, height, 1440, 0)
    checksum = 0
    for (word,) in struct.iter_unpack("<H", placeable):
        checksum ^= word
    return placeable + struct.pack("<H", checksum) + header + body


def max_words(body):
    pos, largest = 0, 0
    while pos < len(body):
        (size,) = struct.unpack_from("<I", body, pos)
        largest = max(largest, size)
        pos += size * 2
    return largest


def main():
    resources, program = sys.argv[1], sys.argv[2]
    os.makedirs(resources, exist_ok=True)
    os.makedirs(program, exist_ok=True)
    pictures = {
        "internet.bmp": badge((40, 90, 170), lambda u, v: abs(u - 0.5) < 0.04 or abs(v - 0.5) < 0.04
                              or abs(((u - 0.5) ** 2 + (v - 0.5) ** 2) ** 0.5 - 0.3) < 0.03),
        "fax.bmp": badge((30, 130, 80), lambda u, v: 0.3 < u < 0.7 and 0.25 < v < 0.75 and (v < 0.35 or u < 0.4)),
        "mail.bmp": badge((170, 70, 40), lambda u, v: 0.25 < u < 0.75 and 0.35 < v < 0.65
                          and (abs(v - 0.35 - abs(u - 0.5) * 0.6) > 0.04 or v > 0.62)),
    }
    for name, pixel in pictures.items():
        with open(os.path.join(resources, name), "wb") as f:
            f.write(bitmap_file(48, pixel))
    with open(os.path.join(resources, "enroll.ico"), "wb") as f:
        f.write(icon_file(32, lambda x, y: badge((40, 90, 170), lambda u, v: 0.3 < u < 0.7 and 0.45 < v < 0.55)(x, y, 32)))
    regions = {"usa": "UNITED STATES AND CANADA", "eur": "EUROPE", "row": "OTHER COUNTRIES"}
    for method, heading in (("mail", "REGISTRATION BY MAIL"), ("fax", "REGISTRATION BY FAX")):
        for region, place in regions.items():
            with open(os.path.join(program, "%s%s.wmf" % (method, region)), "wb") as f:
                f.write(metafile(10800, 3600, "CORVANE " + heading, place))


if __name__ == "__main__":
    main()
