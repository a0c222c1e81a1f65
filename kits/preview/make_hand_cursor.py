#!/usr/bin/env python3
"""Writes hand.cur: the 32 x 32 monochrome open-hand cursor of the preview.

'#' is black, '.' white, ' ' transparent; the hot spot is the palm's centre.
Run it again after changing the picture; the .cur it writes is checked in.
"""
import struct
import sys

PICTURE = [
    "        ##                      ",
    "     ## #..# ##                 ",
    "    #..##..##..#                ",
    "    #..##..##..# #              ",
    "     #..#..#..##.#              ",
    "     #..#..#..#..#              ",
    "  ##  #........#..#             ",
    " #..# #..........#              ",
    " #...##..........#              ",
    "  #...#.........#               ",
    "   #............#               ",
    "    #...........#               ",
    "    #..........#                ",
    "     #.........#                ",
    "      #.......#                 ",
    "      #.......#                 ",
    "      #########                 ",
]
HOT_X, HOT_Y = 9, 9
SIZE = 32


def rows():
    picture = PICTURE + [""] * (SIZE - len(PICTURE))
    return [line.ljust(SIZE)[:SIZE] for line in picture]


def main(path):
    xor_rows, and_rows = [], []
    for line in rows():
        xor_bits = and_bits = 0
        for x, c in enumerate(line):
            bit = 1 << (31 - x)
            if c == " ":
                and_bits |= bit
            elif c == ".":
                xor_bits |= bit
        xor_rows.append(struct.pack(">I", xor_bits))
        and_rows.append(struct.pack(">I", and_bits))
    # DIB rows are stored bottom-up.
    xor_mask = b"".join(reversed(xor_rows))
    and_mask = b"".join(reversed(and_rows))
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 1, 0, len(xor_mask) + len(and_mask), 0, 0, 2, 0)
    palette = bytes([0, 0, 0, 0, 255, 255, 255, 0])
    image = header + palette + xor_mask + and_mask
    directory = struct.pack("<HHH", 0, 2, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 2, 0, HOT_X, HOT_Y, len(image), 6 + 16)
    with open(path, "wb") as f:
        f.write(directory + entry + image)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "hand.cur")
