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


def arrow(pixels, y, x0, x1, colour, head_right=True):
    """A horizontal arrow on row y from x0 to x1, its head at one end."""
    for x in range(x0, x1 + 1):
        pixels[y][x] = colour
    tip = x1 if head_right else x0
    step = -1 if head_right else 1
    for k in range(1, 4):
        for dy in (-k, k):
            if 0 <= y + dy < 16:
                pixels[y + dy][tip + step * k] = colour


def curve_arrow(head_right):
    """Undo (head left) or redo (head right): a bent arrow."""
    pixels = canvas(16)
    colour = (40, 90, 170, 255)
    for x in range(3, 13):
        pixels[6][x] = colour
    far = 12 if not head_right else 3
    for y in range(6, 13):
        pixels[y][far] = colour
        pixels[y][far + (1 if far == 3 else -1)] = colour
    arrow(pixels, 6, 3, 12, colour, head_right)
    return pixels


def cut_16():
    """Scissors: two crossing blades over two rings."""
    pixels = canvas(16)
    steel = (80, 80, 80, 255)
    for k in range(8):
        pixels[1 + k][4 + k] = steel
        pixels[1 + k][11 - k] = steel
    for cx in (4, 11):
        for dx, dy in ((-2, 0), (2, 0), (0, -2), (0, 2), (-1, -1), (1, -1), (-1, 1), (1, 1)):
            pixels[12 + dy][cx + dx] = (200, 40, 40, 255)
    return pixels


def paste_16():
    """A clipboard with a sheet on it."""
    pixels = canvas(16)
    sheet(pixels, 2, 2, 12, 14, (90, 60, 30, 255), (190, 140, 80, 255))
    sheet(pixels, 5, 1, 9, 3, (64, 64, 64, 255), (160, 160, 160, 255))
    sheet(pixels, 6, 6, 14, 14, (64, 64, 64, 255), (255, 255, 255, 255))
    return pixels


# The sides' colours of the resolution pictures.
LEFT = (40, 110, 210, 255)
RIGHT = (40, 160, 60, 255)
ANCESTOR = (150, 150, 150, 255)
RESULT = (255, 255, 255, 255)
BORDER = (64, 64, 64, 255)


def resolution(bands, pointer=None):
    """A result sheet on the right whose lines take the colours of the bands;
    a pointer from the side that gives them."""
    pixels = canvas(16)
    sheet(pixels, 6, 1, 15, 14, BORDER, RESULT)
    rows = [3, 5, 7, 9, 11]
    for row, colour in zip(rows, bands):
        for x in range(8, 14):
            pixels[row][x] = colour
    if pointer:
        arrow(pixels, 8, 0, 5, pointer)
    return pixels


def resolve_none_16():
    """An empty result sheet crossed out."""
    pixels = resolution([])
    red = (200, 30, 30, 255)
    for k in range(10):
        pixels[2 + k][7 + min(k, 7)] = red
        pixels[2 + k][14 - min(k, 7)] = red
    return pixels


BITMAPS = {
    "copy-16.png": (16, copy_16),
    "undo-16.png": (16, lambda: curve_arrow(False)),
    "redo-16.png": (16, lambda: curve_arrow(True)),
    "cut-16.png": (16, cut_16),
    "paste-16.png": (16, paste_16),
    "resolve-conflict-left-16.png": (16, lambda: resolution([LEFT] * 5, LEFT)),
    "resolve-conflict-right-16.png": (16, lambda: resolution([RIGHT] * 5, RIGHT)),
    "resolve-conflict-original-16.png": (16, lambda: resolution([ANCESTOR] * 5, ANCESTOR)),
    "resolve-conflict-left-right-16.png": (16, lambda: resolution([LEFT, LEFT, RIGHT, RIGHT, RIGHT], LEFT)),
    "resolve-conflict-right-left-16.png": (16, lambda: resolution([RIGHT, RIGHT, LEFT, LEFT, LEFT], RIGHT)),
    "resolve-conflict-inline-16.png": (16, lambda: resolution([LEFT, RIGHT, LEFT, RIGHT, LEFT])),
    "resolve-conflict-none-16.png": (16, resolve_none_16),
}

# The commands' tool and menu images (data/ui/icons/<name>-16.png and
# <name>-24.png): one per icon name of the command tables. Each is a framed
# tile whose colour comes from the name, with a mark that tells the sizes
# apart (a bar across the 24-pixel tile, a dot in the 16-pixel one), so that
# tests can tell by a few pixels which image a tool shows.
TOOL_ICONS = [
    "algorithmic-solve", "allow-filecomp", "arrow", "binary-comparison", "bookmark", "bookmark-delete",
    "bookmark-next", "bookmark-prev", "browse", "close", "copy", "cut", "edit", "folder-comparison", "image-comparison",
    "keep-orphans", "merge-files", "new", "next-conflict", "next-diff", "next-unresolved-conflict", "options",
    "paste", "prev-conflict", "prev-diff", "prev-unresolved-conflict", "redo", "refresh", "remove-orphans",
    "resolve-by-date-old", "resolve-by-date-recent", "resolve-conflict-inline", "resolve-conflict-left",
    "resolve-conflict-left-right", "resolve-conflict-none", "resolve-conflict-original", "resolve-conflict-right",
    "resolve-conflict-right-left", "run-folders", "save", "save-n-solve", "search", "search-and-replace",
    "search-next", "search-prev", "select-output-location", "selected-output-location", "session-options", "sessions-workspaces", "shift-in-diff", "stretch",
    "stretch-height", "stretch-width", "swap-2-to-3", "text-comparison", "undo", "view", "wand", "window-diff2-horiz",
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
