#!/usr/bin/env python3
"""Draws the page's icon as a PNG of SIZE pixels square: the Morse code of A, a dot and a
dash, light grey on black, on the same 16-unit grid as icon.svg.
Usage: make_icon.py SIZE OUT.png"""
import struct
import sys
import zlib

BLACK = (0, 0, 0)
GREY = (0xAA, 0xAA, 0xAA)
# x, y, width, height in sixteenths, as icon.svg draws them.
MARKS = [(2, 7, 2, 2), (6, 7, 8, 2)]


def pixel(x, y, size):
    u, v = x * 16 / size, y * 16 / size
    for mx, my, mw, mh in MARKS:
        if mx <= u < mx + mw and my <= v < my + mh:
            return GREY
    return BLACK


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def main():
    size, out = int(sys.argv[1]), sys.argv[2]
    rows = b"".join(b"\0" + bytes(c for x in range(size) for c in pixel(x, y, size))
                    for y in range(size))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
    with open(out, "wb") as f:
        f.write(png)


main()
