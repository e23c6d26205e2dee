#!/usr/bin/env python3
"""A pair of source-like texts whose middle block of 10,000 lines is
rewritten: every line of the block keeps its shape but has one or two of its
words changed, so that every level of the comparison has work to do.
  gen_block.py DIR"""
import os
import random
import sys

words = ("alpha beta gamma delta value count index result buffer length offset "
         "table entry handle token parser reader writer status error").split()


def line(r, k):
    n = r.randint(3, 9)
    return "    %s = %s(%s);  // %d" % (r.choice(words), r.choice(words),
                                     ", ".join(r.choice(words) for _ in range(n)), k)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    r = random.Random(22)
    head = [line(r, k) for k in range(200)]
    block = [line(r, k) for k in range(10000)]
    tail = [line(r, k) for k in range(200)]
    rewritten = []
    for text in block:
        parts = text.split(" ")
        for _ in range(r.randint(1, 2)):
            i = r.randrange(4, len(parts))
            parts[i] = r.choice(words) + "_x" + parts[i][-1:]
        rewritten.append(" ".join(parts))
    with open(os.path.join(out, "a.txt"), "w") as f:
        f.write("\n".join(head + block + tail) + "\n")
    with open(os.path.join(out, "b.txt"), "w") as f:
        f.write("\n".join(head + rewritten + tail) + "\n")


main()
