#!/usr/bin/env python3
"""Prints every IEEE 754 binary16 value as Python's struct 'e' format reads it.

One line per 16-bit pattern, in order: the pattern in hexadecimal, then the
bits of the double it converts to (or "nan"), for checking a half-float
reader against an independent implementation.
"""
import math
import struct
import sys


def main():
    out = sys.stdout
    for bits in range(0x10000):
        (value,) = struct.unpack("<e", struct.pack("<H", bits))
        if math.isnan(value):
            out.write("%04x nan\n" % bits)
        else:
            (double_bits,) = struct.unpack("<Q", struct.pack("<d", value))
            out.write("%04x %016x\n" % (bits, double_bits))


if __name__ == "__main__":
    main()
