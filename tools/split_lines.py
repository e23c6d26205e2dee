#!/usr/bin/env python3
"""Splits files into lines on CR LF, CR or LF, as an independent judge of line breaking.

For each file given, prints one line: the number of pieces that
re.split(rb"\\r\\n|\\r|\\n", content) gives, then the byte length of each
piece, separated by spaces. A text that ends with a terminator gives a last,
empty piece; an empty file gives one empty piece.
"""
import re
import sys


def main():
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            pieces = re.split(rb"\r\n|\r|\n", f.read())
        sys.stdout.write(" ".join([str(len(pieces))] + [str(len(p)) for p in pieces]) + "\n")


if __name__ == "__main__":
    main()
