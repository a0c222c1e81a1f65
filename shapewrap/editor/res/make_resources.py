#!/usr/bin/env python3
"""Writes the editor's images beside this script: "toolcaps.bmp" (4-bit,
72 x 260: one row of 20 pixels per tool, normal, pressed and disabled looks
at x 0, 24 and 48, drawn in key colours that the module maps to host
colours) and one monochrome 32 x 32 cursor per id of the views."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Key colours (red, green, blue) naming host colours 0..15; see the module's
# bitmap reader.
KEY = [(255, 255, 255), (255, 255, 0), (255, 0, 255), (255, 0, 0), (132, 132, 255), (132, 132, 132),
       (132, 0, 132), (132, 0, 0), (0, 255, 255), (0, 255, 0), (0, 132, 132), (0, 132, 0),
       (0, 0, 255), (0, 0, 132), (0, 0, 0), (0, 0, 0)]
FACE, HIGHLIGHT, SHADOW, INK = 1, 8, 11, 14

# 12 x 12 glyphs, one per image row 1..12 ('#' ink).
GLYPHS = {
    1: ["#           ", "##          ", "###         ", "####        ", "#####       ", "######      ",
        "#######     ", "###         ", "# ##        ", "   ##       ", "    ##      ", "            "],
    2: ["#           ", "##          ", "# #         ", "#  #        ", "#   #       ", "#    #      ",
        "#     #     ", "# ####      ", "##  #       ", "     #      ", "      #     ", "            "],
    3: ["    ######  ", "   #    ##  ", "  #    # #  ", " ###### #   ", " #    # #   ", " #    # #   ",
        " #    # #   ", " #    ##    ", " ######     ", "            ", "            ", "            "],
    4: ["    ####    ", "  ##    ##  ", " #        # ", " #   ##   # ", "#   #  #   #", "#   #  #   #",
        "#    ##    #", " #        # ", " #        # ", "  ##    ##  ", "    ####    ", "            "],
    5: ["   ######   ", "  #      #  ", "   ######   ", "   #    #   ", "   #    #   ", "   #    #   ",
        "   #    #   ", "   #    #   ", "  #      #  ", "   ######   ", "            ", "            "],
    6: ["     #      ", "    # #     ", "   #   #    ", "  #  #  #   ", "   #   #    ", "    # #     ",
        "     #      ", "     #      ", "     #      ", "     #      ", "            ", "            "],
    7: ["     #      ", "    # #     ", "   #   #    ", "    # #     ", "     #   #  ", "     #   #  ",
        "     # #####", "     #   #  ", "     #   #  ", "            ", "            ", "            "],
    8: ["     #      ", "    # #     ", "   #   #    ", "    # #     ", "     #      ", "     #      ",
        "     # #####", "     #      ", "     #      ", "            ", "            ", "            "],
    9: ["            ", " ########## ", " #        # ", " #  ####  # ", " #  #  #  # ", " #  ####  # ",
        " #        # ", " ########## ", "    #  #    ", "   #    #   ", "            ", "            "],
    10: ["    ####    ", "  ##    ##  ", " #   ##   # ", " #  #  #  # ", "#  #    #  #", "#  #    #  #",
         "#   #  #   #", " #   ##   # ", " #        # ", "  ##    ##  ", "    ####    ", "            "],
    11: ["    ## ##   ", "   #  #  #  ", "   #  #  ## ", " ## #  # # #", "#  #     # #", "#        # #",
         " #         #", "  #       # ", "   #     #  ", "    #####   ", "            ", "            "],
    12: ["   ####     ", "  #    #    ", " #      #   ", " #      #   ", " #      #   ", " #      #   ",
         "  #    #    ", "   ######   ", "        ##  ", "         ## ", "          ##", "            "],
}


def toolcaps():
    width, height = 72, 260
    pixels = [[FACE] * width for _ in range(height)]

    def put(x, y, c):
        if 0 <= x < width and 0 <= y < height:
            pixels[y][x] = c

    for row in range(1, 13):
        top = row * 20
        for column, look in enumerate(("normal", "pressed", "disabled")):
            left = column * 24
            light, dark = (SHADOW, HIGHLIGHT) if look == "pressed" else (HIGHLIGHT, SHADOW)
            for x in range(24):
                put(left + x, top, light)
                put(left + x, top + 19, dark)
            for y in range(20):
                put(left, top + y, light)
                put(left + 23, top + y, dark)
            shift = 1 if look == "pressed" else 0
            for gy, line in enumerate(GLYPHS[row]):
                for gx, ch in enumerate(line):
                    if ch != "#":
                        continue
                    x, y = left + 6 + gx + shift, top + 4 + gy + shift
                    if look == "disabled":
                        put(x + 1, y + 1, HIGHLIGHT)
                        put(x, y, SHADOW)
                    else:
                        put(x, y, INK)
    row_bytes = (width * 4 + 31) // 32 * 4
    data = bytearray()
    for y in range(height - 1, -1, -1):
        line = bytearray(row_bytes)
        for x in range(width):
            value = pixels[y][x]
            if x % 2 == 0:
                line[x // 2] |= value << 4
            else:
                line[x // 2] |= value
        data += line
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in KEY)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, len(data), 2835, 2835, 16, 0)
    offset = 14 + len(info) + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    with open(os.path.join(HERE, "toolcaps.bmp"), "wb") as f:
        f.write(header + info + table + data)


# Cursor shapes: a base figure and a small mark per id; hot spot (x, y).
def figure(kind):
    dots = set()
    if kind == "arrow":
        for y in range(16):
            for x in range(y // 2 + 1 if y < 12 else 0):
                dots.add((x, y))
        for y in range(10, 16):
            dots.add((4 + (y - 10) // 2, y))
        return dots, (0, 0)
    if kind == "cross":
        for i in range(-7, 8):
            dots.add((15 + i, 15))
            dots.add((15, 15 + i))
        return dots, (15, 15)
    if kind == "glass":
        for y in range(-6, 7):
            for x in range(-6, 7):
                if 30 <= x * x + y * y <= 42:
                    dots.add((10 + x, 10 + y))
        for i in range(6):
            dots.add((15 + i, 15 + i))
            dots.add((16 + i, 15 + i))
        return dots, (10, 10)
    if kind == "hand":
        for y in range(4, 20):
            for x in range(6, 18):
                if y > 9 or x % 3 == 0:
                    if x in (6, 17) or y in (4, 19) or x % 3 == 0:
                        dots.add((x, y))
        return dots, (12, 10)
    if kind == "ball":
        for y in range(-8, 9):
            for x in range(-8, 9):
                if 56 <= x * x + y * y <= 72:
                    dots.add((15 + x, 15 + y))
        return dots, (15, 15)
    raise ValueError(kind)


# id: figure and the mark (a 3 x 3 block offset) that tells it apart.
CURSORS = {
    122: ("glass", (7, 9, "-")), 124: ("glass", (7, 9, "+")), 30995: ("glass", (7, 9, "o")),
    957: ("hand", None), 179: ("cross", (20, 4, "o")), 180: ("cross", (20, 4, "#")),
    132: ("arrow", None), 30993: ("arrow", (10, 12, "o")), 133: ("arrow", (10, 12, "+")),
    30985: ("cross", None), 144: ("arrow", (10, 12, "^")), 145: ("arrow", (10, 12, "-")),
    142: ("arrow", (10, 12, "#")),
    30986: ("ball", (15, 2, "|")), 30990: ("ball", (15, 25, "|")), 30987: ("ball", (25, 15, "-")),
    30989: ("ball", (2, 15, "-")), 160: ("ball", (22, 5, "/")), 30991: ("ball", (5, 22, "/")),
    30988: ("ball", (5, 5, "\\")), 30992: ("ball", (22, 22, "\\")),
}

MARKS = {
    "-": [(0, 1), (1, 1), (2, 1), (3, 1), (4, 1)], "+": [(0, 2), (1, 2), (2, 2), (3, 2), (4, 2), (2, 0), (2, 1), (2, 3), (2, 4)],
    "o": [(0, 0), (1, 0), (2, 0), (0, 1), (2, 1), (0, 2), (1, 2), (2, 2)],
    "#": [(x, y) for x in range(3) for y in range(3)], "^": [(1, 0), (0, 1), (2, 1), (0, 2), (2, 2)],
    "|": [(0, y) for y in range(5)], "/": [(4 - i, i) for i in range(5)], "\\": [(i, i) for i in range(5)],
}


def cursor(path, dots, hot):
    size = 32
    xor_rows, and_rows = [], []
    # Ink dots black with a white rim: the rim draws white (xor 1, and 0),
    # the ink black (0, 0), elsewhere transparent (0, 1).
    rim = set()
    for (x, y) in dots:
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                rim.add((x + dx, y + dy))
    for y in range(size - 1, -1, -1):
        xor_bits, and_bits = 0, 0
        for x in range(size):
            inside = (x, y) in dots
            edge = (x, y) in rim and not inside
            bit = 1 << (31 - x)
            if edge:
                xor_bits |= bit
            if not inside and not edge:
                and_bits |= bit
        xor_rows.append(struct.pack(">I", xor_bits))
        and_rows.append(struct.pack(">I", and_bits))
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 1, 0, 0, 0, 0, 2, 0)
    colours = struct.pack("<BBBBBBBB", 0, 0, 0, 0, 255, 255, 255, 0)
    image = info + colours + b"".join(xor_rows) + b"".join(and_rows)
    header = struct.pack("<HHH", 0, 2, 1)
    entry = struct.pack("<BBBBHHII", size, size, 2, 0, hot[0], hot[1], len(image), 6 + 16)
    with open(path, "wb") as f:
        f.write(header + entry + image)


def main():
    toolcaps()
    for cid, (kind, mark) in CURSORS.items():
        dots, hot = figure(kind)
        dots = set(dots)
        if mark:
            mx, my, shape = mark
            for (x, y) in MARKS[shape]:
                dots.add((mx + x, my + y))
        cursor(os.path.join(HERE, "cursor%d.cur" % cid), dots, hot)


if __name__ == "__main__":
    main()
