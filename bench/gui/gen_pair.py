#!/usr/bin/python3
"""Writes a seeded pair for the main window benchmark: LINES lines of 20 to 100
printable ASCII characters (left.txt) and a copy with 1% of the lines changed,
inserted or deleted in clustered hunks, one hunk per thousand lines, the last
within 50 lines of the end (right.txt). The 1,000,000-line pair is about 60 MB
a side.   gen_pair.py OUTDIR LINES"""
import os
import random
import sys

PRINTABLE = "".join(chr(c) for c in range(32, 127))


def make_line(rnd):
    return "".join(rnd.choices(PRINTABLE, k=rnd.randint(20, 100)))


def edit(rnd, base):
    """The right side: base with one hunk of about ten lines per thousand."""
    count = len(base)
    hunks = max(1, count // 1000)
    spacing = count // hunks
    # One hunk in each stretch of `spacing` lines, the last one placed near
    # the end of the file on purpose.
    starts = [k * spacing + rnd.randint(0, spacing - 30) for k in range(hunks - 1)]
    starts.append(count - rnd.randint(15, 45))
    right = []
    at = 0
    for start in starts:
        right.extend(base[at:start])
        size = rnd.randint(4, 16)
        kind = rnd.random()
        if kind < 0.5:      # changed lines
            right.extend(make_line(rnd) for _ in range(size))
            at = start + size
        elif kind < 0.7:    # changed lines followed by inserted ones
            right.extend(make_line(rnd) for _ in range(size + size // 2))
            at = start + size
        elif kind < 0.85:   # inserted lines
            right.extend(make_line(rnd) for _ in range(size))
            at = start
        else:               # deleted lines
            at = start + size
        at = min(at, count)
    right.extend(base[at:])
    return right


def write(path, lines):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines))
        f.write("\n")
    os.replace(tmp, path)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    out, count = sys.argv[1], int(sys.argv[2])
    rnd = random.Random(108)
    base = [make_line(rnd) for _ in range(count)]
    os.makedirs(out, exist_ok=True)
    write(os.path.join(out, "left.txt"), base)
    write(os.path.join(out, "right.txt"), edit(rnd, base))


if __name__ == "__main__":
    main()
