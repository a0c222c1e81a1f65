#!/usr/bin/env python3
"""Writes the four 16 x 16 arrow pictures of the page picker
(first, next, previous, last page) as 32-bit icon files into a folder."""
import struct
import sys


def icon(shape, colour):
    size = 16
    xor = bytearray()
    and_mask = bytearray()
    for row in range(size - 1, -1, -1):          # bottom-up, as icons store them
        bits = 0
        for col in range(size):
            inside = shape(col, row)
            b, g, r = colour
            xor += bytes((b, g, r, 255)) if inside else bytes((0, 0, 0, 0))
            bits = (bits << 1) | (0 if inside else 1)
        and_mask += struct.pack(">H", bits) + b"\0\0"   # rows padded to 32 bits
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    image = header + bytes(xor) + bytes(and_mask)
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), 22)
    return directory + image


def right(col, row):          # a triangle pointing right
    return 3 <= col <= 12 and abs(row - 7.5) <= (col - 3) * 0.6


def left(col, row):
    return right(15 - col, row)


def with_bar(shape, bar):
    return lambda col, row: shape(col, row) or (col in bar and 2 <= row <= 13)


def main():
    folder = sys.argv[1]
    pictures = {
        "first.ico": (with_bar(left, (1, 2)), (160, 40, 40)),
        "next.ico": (right, (40, 120, 40)),
        "previous.ico": (left, (40, 40, 160)),
        "last.ico": (with_bar(right, (13, 14)), (40, 40, 40)),
    }
    for name, (shape, colour) in pictures.items():
        with open(f"{folder}/{name}", "wb") as out:
            out.write(icon(shape, colour))


if __name__ == "__main__":
    main()
