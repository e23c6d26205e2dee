#!/usr/bin/env python3
"""Writes the bytes of a file in reverse order to another file.

Usage: reverse_bytes.py INPUT OUTPUT

The common tail of two files is the common head of their reversals, so the
block map's backward measure can be checked against cmp on reversed copies.
"""
import sys

CHUNK = 1 << 22


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: reverse_bytes.py INPUT OUTPUT")
    with open(sys.argv[1], "rb") as src, open(sys.argv[2], "wb") as dst:
        src.seek(0, 2)
        end = src.tell()
        while end > 0:
            start = max(0, end - CHUNK)
            src.seek(start)
            dst.write(src.read(end - start)[::-1])
            end = start


if __name__ == "__main__":
    main()
