#!/usr/bin/env python3
"""Writes the lighting dialog's pictures into res/: the trash (closed and
open), the light well (lit and unlit) as 16 x 16 bitmaps, the carried-light
cursor, and the icons of the three light kinds and the light well.

Each picture is drawn in characters; the palette below names their colours
('.' is the button face in bitmaps and transparent in cursors and icons).
Run it again after changing a picture; the files it writes are checked in.
"""
import os
import struct
import sys

FACE = (192, 192, 192)
PALETTE = {
    ".": FACE,
    "#": (0, 0, 0),
    "w": (255, 255, 255),
    "g": (128, 128, 128),
    "y": (255, 255, 0),
    "o": (255, 160, 0),
    "b": (0, 0, 160),
}

TRASH_CLOSED = [
    "................",
    "......####......",
    "..############..",
    "..#wwwwwwwwww#..",
    "..############..",
    "...#wgwgwgwg#...",
    "...#wgwgwgwg#...",
    "...#wgwgwgwg#...",
    "...#wgwgwgwg#...",
    "...#wgwgwgwg#...",
    "...#wgwgwgwg#...",
    "...#wgwgwgwg#...",
    "...#wgwgwgwg#...",
    "...##########...",
    "................",
    "................",
]
TRASH_OPEN = [
    "........####....",
    "......##...#....",
    "....##....#.....",
    "..##.....#......",
    "..############..",
    "...#wgwgwgwg#...",
    "...#wgwgwgwg#...",
    "...#wgwgwgwg#...",
    "...#wgwgwgwg#...",
    "...#wgwgwgwg#...",
    "...#wgwgwgwg#...",
    "...#wgwgwgwg#...",
    "...#wgwgwgwg#...",
    "...##########...",
    "................",
    "................",
]
WELL_LIT = [
    "................",
    "......####......",
    "....##yyyy##....",
    "...#yyyyyyyy#...",
    "...#yyywyyyy#...",
    "..#yyywwyyyyy#..",
    "..#yyyyyyyyyy#..",
    "..#yyyyyyyyyy#..",
    "...#yyyyyyyy#...",
    "....#yyyyyy#....",
    ".....#oooo#.....",
    ".....#gggg#.....",
    ".....#gggg#.....",
    "......####......",
    "................",
    "................",
]
WELL_UNLIT = [row.replace("y", "g").replace("o", "g").replace("w", "g") for row in WELL_LIT]

CURSOR = [
    "       ##       ",
    "     ##..##     ",
    "    #......#    ",
    "   #........#   ",
    "   #........#   ",
    "  #..........#  ",
    "  #..........#  ",
    "  #..........#  ",
    "   #........#   ",
    "    #......#    ",
    "     #....#     ",
    "     ######     ",
    "     #....#     ",
    "     ######     ",
]
CURSOR_HOT = (7, 6)

ICON_OMNI = [
    "                ",
    "       y        ",
    "  y    y    y   ",
    "   y   y   y    ",
    "    y yyy y     ",
    "     yyyyy      ",
    " yyyyyyyyyyyyy  ",
    "     yyyyy      ",
    "    y yyy y     ",
    "   y   y   y    ",
    "  y    y    y   ",
    "       y        ",
    "                ",
]
ICON_DIRECTIONAL = [
    "                ",
    " y     y     y  ",
    "  y     y     y ",
    "   y     y     y",
    "    y     y     ",
    "     y     y    ",
    "      y     y   ",
    "    ########### ",
    "    #ggggggggg# ",
    "    ########### ",
]
ICON_SPOT = [
    "                ",
    "    ###         ",
    "   #ooo#        ",
    "   #ooo#        ",
    "    #y#         ",
    "    yyy         ",
    "   yyyyy        ",
    "  yyyyyyy       ",
    " yyyyyyyyy      ",
    " ########### ",
    " #ggggggggg# ",
    " ########### ",
]
ICON_WELL = [row.replace(".", " ") for row in WELL_LIT]


def grid(picture, size):
    rows = [row.ljust(size)[:size] for row in picture]
    return rows + [" " * size] * (size - len(rows))


def bitmap(picture):
    """A 16 x 16 24-bit .bmp, rows bottom-up, padded to four bytes."""
    size = 16
    rows = grid(picture, size)
    body = b""
    for row in reversed(rows):
        line = b"".join(bytes(reversed(PALETTE.get(c, FACE))) for c in row)
        body += line + b"\0" * ((4 - len(line) % 4) % 4)
    info = struct.pack("<IiiHHIIiiII", 40, size, size, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(body), 0, 0, 14 + len(info))
    return head + info + body


def icon_image(picture, transparent):
    """A 32 x 32 24-bit image with its mask, as icons and cursors store it."""
    size = 32
    small = grid(picture, 16)
    rows = [[small[y // 2][x // 2] for x in range(size)] for y in range(size)]
    colour, mask = b"", b""
    for row in reversed(rows):
        colour += b"".join(bytes(reversed(PALETTE.get(c, FACE) if c not in transparent else (0, 0, 0))) for c in row)
        bits = 0
        for x, c in enumerate(row):
            if c in transparent:
                bits |= 1 << (31 - x)
        mask += struct.pack(">I", bits)
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 24, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return info + colour + mask


def icon(picture):
    image = icon_image(picture, " ")
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 32, 32, 0, 0, 1, 24, len(image), 22) + image


def cursor(picture, hot):
    image = icon_image(picture, " ")
    x, y = hot
    return struct.pack("<HHH", 0, 2, 1) + struct.pack("<BBBBHHII", 32, 32, 0, 0, x * 2, y * 2, len(image), 22) + image


def main(folder):
    os.makedirs(folder, exist_ok=True)
    files = {
        "trash_closed.bmp": bitmap(TRASH_CLOSED),
        "trash_open.bmp": bitmap(TRASH_OPEN),
        "light_well.bmp": bitmap(WELL_LIT),
        "light_well_off.bmp": bitmap(WELL_UNLIT),
        "carry.cur": cursor(CURSOR, CURSOR_HOT),
        "omni.ico": icon(ICON_OMNI),
        "directional.ico": icon(ICON_DIRECTIONAL),
        "spot.ico": icon(ICON_SPOT),
        "light_well.ico": icon(ICON_WELL),
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "res"))
