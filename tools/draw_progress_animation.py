#!/usr/bin/env python3
"""Draws the program's animations in data/ui/.

progress-animation.gif, the loading view's: eight frames of a ring of eight
dots, one of them dark, going round once a second. The status bar's two
indicators, 16 pixels square on a transparent ground, blinking between a
strong and a pale form: logs-warning-16.gif (a warning triangle) and
webupdate-warning-16.gif (a round badge with an arrow pointing up).

Written with the standard library only: four-colour GIFs whose image data
resets the code table every two pixels, so that every code keeps three
bits. Run it after changing a drawing; the GIFs are kept in the tree.
"""
import math
import os
import struct
import sys

SIZE = 32
FRAMES = 8
DELAY = 12  # hundredths of a second
# White ground, light, middle and dark grey dots.
PALETTE = [(255, 255, 255), (210, 210, 210), (140, 140, 140), (60, 60, 60)]


def frame(step):
    pixels = [[0] * SIZE for _ in range(SIZE)]
    centre = (SIZE - 1) / 2.0
    for dot in range(FRAMES):
        angle = 2 * math.pi * dot / FRAMES - math.pi / 2
        cx = centre + 11 * math.cos(angle)
        cy = centre + 11 * math.sin(angle)
        age = (step - dot) % FRAMES
        colour = 3 if age == 0 else (2 if age == 1 else 1)
        for y in range(SIZE):
            for x in range(SIZE):
                if (x - cx) ** 2 + (y - cy) ** 2 <= 3.2 ** 2:
                    pixels[y][x] = colour
    return pixels


def lzw(pixels):
    """Codes of 3 bits: a clear code before every pair of pixels."""
    clear, end = 4, 5
    codes = []
    flat = [p for row in pixels for p in row]
    for i in range(0, len(flat), 2):
        codes.append(clear)
        codes.extend(flat[i:i + 2])
    codes.append(end)
    bits = 0
    count = 0
    out = bytearray()
    for code in codes:
        bits |= code << count
        count += 3
        while count >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    if count:
        out.append(bits & 0xFF)
    blocks = bytearray([2])  # the minimum code size
    for i in range(0, len(out), 255):
        part = out[i:i + 255]
        blocks.append(len(part))
        blocks.extend(part)
    blocks.append(0)
    return bytes(blocks)


def gif(size, palette, frames, delays, transparent=None):
    """Frames of size x size pixels (palette indexes), looping for ever;
    with transparent, that index shows the ground and each frame is cleared
    before the next."""
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", size, size, 0x81, 0, 0)  # global table of 4 colours
    for colour in palette:
        data += bytes(colour)
    data += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    flags = 0x09 if transparent is not None else 0x00
    for pixels, delay in zip(frames, delays):
        data += b"\x21\xf9\x04" + bytes([flags]) + struct.pack("<H", delay)
        data += bytes([transparent or 0]) + b"\x00"
        data += b"\x2c" + struct.pack("<HHHHB", 0, 0, size, size, 0)
        data += lzw(pixels)
    data += b"\x3b"
    return bytes(data)


def progress():
    return gif(SIZE, PALETTE, [frame(step) for step in range(FRAMES)], [DELAY] * FRAMES)


INDICATOR = 16


def triangle(body):
    """A warning triangle of the body colour with a dark mark (3)."""
    pixels = [[0] * INDICATOR for _ in range(INDICATOR)]
    for y in range(1, 15):
        half = (y - 1) * 7.5 / 13
        for x in range(INDICATOR):
            if abs(x - 7.5) <= half + 0.5:
                pixels[y][x] = body
    for y in list(range(5, 10)) + [11, 12]:
        for x in (7, 8):
            pixels[y][x] = 3
    return pixels


def badge(body):
    """A round badge of the body colour with a light arrow (3) pointing up."""
    pixels = [[0] * INDICATOR for _ in range(INDICATOR)]
    for y in range(INDICATOR):
        for x in range(INDICATOR):
            if (x - 7.5) ** 2 + (y - 7.5) ** 2 <= 7.4 ** 2:
                pixels[y][x] = body
    for y in range(3, 13):
        for x in (7, 8):
            pixels[y][x] = 3
    for step in range(1, 4):
        for x in (7 - step, 8 + step):
            pixels[3 + step][x] = 3
    return pixels


def indicators():
    # Ground (transparent), strong, pale, mark.
    warning = [(255, 255, 255), (230, 150, 0), (245, 215, 150), (50, 40, 30)]
    update = [(255, 255, 255), (40, 150, 60), (165, 215, 170), (255, 255, 255)]
    return {
        "logs-warning-16.gif": gif(INDICATOR, warning, [triangle(1), triangle(2)], [60, 40], 0),
        "webupdate-warning-16.gif": gif(INDICATOR, update, [badge(1), badge(2)], [60, 40], 0),
    }


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    files = {"progress-animation.gif": progress()}
    files.update(indicators())
    for name, data in files.items():
        target = os.path.join(root, "data", "ui", name)
        with open(target, "wb") as out:
            out.write(data)
        print(target)
    return 0


if __name__ == "__main__":
    sys.exit(main())
