#!/usr/bin/env python3
"""Draws the user interface's own bitmaps into data/ui/bitmaps/ as PNG files.

Each bitmap is a small picture made of rectangles on a transparent ground,
written with the standard library only (zlib for the image data). Run it
after changing a drawing; the PNG files are kept in the tree.
"""
import os
import struct
import sys
import zlib


def png(width, height, pixels):
    """PNG bytes of RGBA rows (lists of 4-tuples)."""
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def canvas(size):
    return [[(0, 0, 0, 0) for _ in range(size)] for _ in range(size)]


def sheet(pixels, left, top, right, bottom, border, fill):
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            edge = x in (left, right) or y in (top, bottom)
            pixels[y][x] = border if edge else fill


def copy_16():
    """Two overlapping sheets of paper with lines of text."""
    pixels = canvas(16)
    border = (64, 64, 64, 255)
    paper = (255, 255, 255, 255)
    line = (90, 120, 170, 255)
    sheet(pixels, 1, 1, 9, 11, border, paper)
    sheet(pixels, 6, 4, 14, 14, border, paper)
    for y in (7, 9, 11):
        for x in range(8, 13):
            pixels[y][x] = line
    return pixels


BITMAPS = {"copy-16.png": (16, copy_16)}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "data", "ui", "bitmaps")
    os.makedirs(folder, exist_ok=True)
    for name, (size, draw) in BITMAPS.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(png(size, size, draw()))


if __name__ == "__main__":
    main()
