#!/usr/bin/env python3
"""Draws the loading view's animation, data/ui/progress-animation.gif.

Eight frames of a ring of eight dots, one of them dark, going round once a
second. Written with the standard library only: a four-colour GIF whose
image data resets the code table every two pixels, so that every code keeps
three bits. Run it after changing the drawing; the GIF is kept in the tree.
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


def gif():
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", SIZE, SIZE, 0x81, 0, 0)  # global table of 4 colours
    for colour in PALETTE:
        data += bytes(colour)
    data += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    for step in range(FRAMES):
        data += b"\x21\xf9\x04\x00" + struct.pack("<H", DELAY) + b"\x00\x00"
        data += b"\x2c" + struct.pack("<HHHHB", 0, 0, SIZE, SIZE, 0)
        data += lzw(frame(step))
    data += b"\x3b"
    return bytes(data)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    target = os.path.join(root, "data", "ui", "progress-animation.gif")
    with open(target, "wb") as out:
        out.write(gif())
    print(target)
    return 0


if __name__ == "__main__":
    sys.exit(main())
