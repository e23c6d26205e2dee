#!/usr/bin/env python3
"""Writes the pairs of the program's patch benchmark: base.txt of LINES
source-like lines (1,000,000 by default, about 49 MB: numbered statements,
conditions and comments, a tenth of them braces, blank lines and returns
that repeat), one_percent.txt with about 1% of the lines changed, inserted
or deleted in clusters, half.txt with about half of them, and shuffled.txt,
base.txt's lines in a random order. Seeded: the same files every time.
The clusters are gen_pairs.py's; only the lines are longer.
   gen_road_pairs.py OUTDIR [LINES]"""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "diff"))
import gen_pairs  # noqa: E402

rnd = random.Random(8701)
gen_pairs.rnd = rnd
words = gen_pairs.words
repeated = ["}", "", "  }", "    return true;", "  break;", "#endif", "    }", "  return 0;"]
counter = [0]


def source_line():
    """One line in the shape of C++ code, about 49 bytes on average."""
    counter[0] += 1
    k = counter[0]
    r = rnd.random()
    ind = "  " * rnd.randint(1, 5)
    a, b, c = rnd.choice(words), rnd.choice(words), rnd.choice(words)
    n = rnd.randint(0, 9999)
    if r < 0.1:
        return repeated[rnd.randrange(len(repeated))]
    if r < 0.35:
        return f"{ind}{rnd.choice(gen_pairs.types)} {a}_{k} = {b}.{c}_of({a}, {n});"
    if r < 0.55:
        return f"{ind}if ({a}_{k} > {b}_{c} + {n}) {{"
    if r < 0.75:
        return f"{ind}{a}[{k}] += {b}_{c} * {n % 64} - {c}.size();"
    if r < 0.9:
        return f"{ind}// {a} {b} {c} of line {k}, see the note above"
    return f"{ind}return {a}_{k} + {b}.{c}();"


gen_pairs.line = source_line


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    base = [source_line() for _ in range(count)]
    os.makedirs(out, exist_ok=True)
    gen_pairs.write(out, "base.txt", base)
    gen_pairs.write(out, "one_percent.txt", gen_pairs.edited(base, 0.01, 5))
    gen_pairs.write(out, "half.txt", gen_pairs.edited(base, 0.5, 3))
    shuffled = base[:]
    rnd.shuffle(shuffled)
    gen_pairs.write(out, "shuffled.txt", shuffled)


if __name__ == "__main__":
    main()
