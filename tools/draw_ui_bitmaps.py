#!/usr/bin/env python3
"""Draws the user interface's own bitmaps into data/ui/bitmaps/ and the
commands' and the program's icons into data/ui/icons/ as PNG files.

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

# The commands' tool and menu images (data/ui/icons/<name>-16.png and
# <name>-24.png): one per icon name of the command tables. Each is a framed
# tile whose colour comes from the name, with a mark that tells the sizes
# apart (a bar across the 24-pixel tile, a dot in the 16-pixel one), so that
# tests can tell by a few pixels which image a tool shows.
TOOL_ICONS = [
    "algorithmic-solve", "allow-filecomp", "arrow", "binary-comparison", "bookmark", "bookmark-delete",
    "bookmark-next", "bookmark-prev", "browse", "copy", "cut", "edit", "folder-comparison", "image-comparison",
    "keep-orphans", "merge-files", "new", "next-conflict", "next-diff", "next-unresolved-conflict", "options",
    "paste", "prev-conflict", "prev-diff", "prev-unresolved-conflict", "redo", "refresh", "remove-orphans",
    "resolve-by-date-old", "resolve-by-date-recent", "resolve-conflict-inline", "resolve-conflict-left",
    "resolve-conflict-left-right", "resolve-conflict-none", "resolve-conflict-original", "resolve-conflict-right",
    "resolve-conflict-right-left", "run-folders", "save", "save-n-solve", "search", "search-and-replace",
    "search-next", "search-prev", "session-options", "sessions-workspaces", "shift-in-diff", "stretch",
    "stretch-height", "stretch-width", "swap-2-to-3", "text-comparison", "undo", "wand", "window-diff2-horiz",
    "window-diff3", "write-to-result", "zoom-in", "zoom-original", "zoom-out",
]


def name_colour(name):
    """A stable, fairly saturated colour of the name."""
    digest = zlib.crc32(name.encode("utf-8"))
    return (60 + digest % 170, 60 + (digest >> 8) % 170, 60 + (digest >> 16) % 170, 255)


def tool_icon(name, size):
    pixels = canvas(size)
    sheet(pixels, 1, 1, size - 2, size - 2, (40, 40, 40, 255), name_colour(name))
    mark = (255, 255, 255, 255)
    middle = size // 2
    if size >= 24:
        for x in range(4, size - 4):
            pixels[middle][x] = mark
            pixels[middle - 1][x] = mark
    else:
        for y in (middle - 1, middle):
            for x in (middle - 1, middle):
                pixels[y][x] = mark
    return pixels


def program_icon(size):
    """The program's icon: two overlapping sheets, left blue and right orange."""
    pixels = canvas(size)
    edge = max(1, size // 16)
    third = size // 3
    for (left, top, fill) in ((edge, edge, (70, 110, 200, 255)), (third, third, (230, 140, 40, 255))):
        right = min(size - 1 - edge, left + 2 * third)
        bottom = min(size - 1 - edge, top + 2 * third)
        for y in range(top, bottom + 1):
            for x in range(left, right + 1):
                border = x - left < edge or right - x < edge or y - top < edge or bottom - y < edge
                pixels[y][x] = (30, 30, 30, 255) if border else fill
    return pixels


def icon_files():
    files = {}
    for name in TOOL_ICONS:
        for size in (16, 24):
            files["%s-%d.png" % (name, size)] = (size, lambda n=name, s=size: tool_icon(n, s))
    for size in (16, 32, 48, 256):
        files["bivane-%d.png" % size] = (size, lambda s=size: program_icon(s))
    return files


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "data", "ui", "bitmaps")
    os.makedirs(folder, exist_ok=True)
    for name, (size, draw) in BITMAPS.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(png(size, size, draw()))
    icons = sys.argv[2] if len(sys.argv) > 2 else os.path.join(folder, "..", "icons")
    os.makedirs(icons, exist_ok=True)
    for name, (size, draw) in icon_files().items():
        with open(os.path.join(icons, name), "wb") as out:
            out.write(png(size, size, draw()))


if __name__ == "__main__":
    main()
