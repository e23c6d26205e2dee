#!/usr/bin/env python3
"""Writes the margin-marker drawings of the text views as PNG files.

    make_marker_pngs.py FOLDER

Each drawing is pure black ('#') on pure white ('.'), 8-bit RGB without
alpha, at most 16 x 14 pixels: the views recolour exactly those two colours
(black becomes the marker's foreground, white its background), so the
drawings carry no other shade.
"""
import os
import struct
import sys
import zlib

DRAWINGS = {
    "marker-circle": """
....####....
..##....##..
.#........#.
.#........#.
#..........#
#..........#
#..........#
#..........#
.#........#.
.#........#.
..##....##..
....####....
""",
    "marker-roundedrect": """
..##########..
.#..........#.
#............#
#............#
#............#
#............#
#............#
#............#
#............#
#............#
.#..........#.
..##########..
""",
    "marker-arrow": """
########......
#.......#.....
#........#....
#.........#...
#..........#..
#...........#.
#...........#.
#..........#..
#.........#...
#........#....
#.......#.....
########......
""",
    "marker-smallrect": """
########
#......#
#......#
#......#
#......#
#......#
#......#
########
""",
    "marker-shortarrow": """
####......
#...#.....
#....#....
#.....#...
#......#..
#.......#.
#.......#.
#......#..
#.....#...
#....#....
#...#.....
####......
""",
    "marker-downarrow": """
############
#..........#
.#........#.
.#........#.
..#......#..
..#......#..
...#....#...
...#....#...
....#..#....
....#..#....
.....##.....
.....##.....
""",
    "marker-minus": """
............
............
............
............
............
.##########.
.##########.
............
............
............
............
............
""",
    "marker-plus": """
............
.....##.....
.....##.....
.....##.....
.....##.....
.##########.
.##########.
.....##.....
.....##.....
.....##.....
.....##.....
............
""",
}


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(rows):
    height, width = len(rows), len(rows[0])
    assert all(len(r) == width for r in rows) and width <= 16 and height <= 14
    raw = b"".join(b"\x00" + b"".join(b"\x00\x00\x00" if c == "#" else b"\xff\xff\xff" for c in r) for r in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def write_drawings(argv, usage, drawings, encode):
    """Each drawing's rows encoded into FOLDER/<name>.png (argv: the script, FOLDER)."""
    if len(argv) != 2:
        sys.exit(usage)
    for name, art in drawings.items():
        rows = art.strip().splitlines()
        with open(os.path.join(argv[1], name + ".png"), "wb") as f:
            f.write(encode(rows))
    return 0


def main(argv):
    return write_drawings(argv, __doc__, DRAWINGS, png)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
