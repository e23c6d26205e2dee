#!/usr/bin/env python3
"""Writes the three-way merge benchmark triple: an ancestor of source-like
lines (as gen_pairs.py makes them), and a left and a right text each with
about 1% of the lines changed in clusters of 1 to 9 lines (changed,
inserted or deleted), a fifth of the right's clusters at the left's
places (overlapping or touching), the rest elsewhere. With "clean" the
right's clusters all keep 12 lines or more away from the left's, so that
the merge has no conflict.
   gen_triples.py OUTDIR [LINES] [clean]"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_pairs  # noqa: E402

rnd = random.Random(2027)


def edited(base, starts):
    """The base with one cluster edit at each start (ascending)."""
    result = []
    i = 0
    for start in starts:
        if start < i:
            continue
        result.extend(base[i:start])
        i = start
        n = rnd.randint(1, 9)
        kind = rnd.random()
        if kind < 0.4:  # changed lines
            result.extend(gen_pairs.line() for _ in range(n))
            i += n
        elif kind < 0.7:  # inserted lines
            result.extend(gen_pairs.line() for _ in range(n))
        else:  # deleted lines
            i += n
    result.extend(base[i:])
    return result


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    clean = len(sys.argv) > 3 and sys.argv[3] == "clean"
    base = [gen_pairs.line() for _ in range(count)]
    clusters = count // 100 // 5  # about 1% of the lines in clusters of 5 on average
    left = sorted(rnd.sample(range(count), clusters))
    if clean:
        near = set()
        for s in left:
            near.update(range(s - 12, s + 22))
        right = sorted(rnd.sample([k for k in range(count) if k not in near], clusters))
    else:
        shared = [s + rnd.randint(-2, 2) for s in rnd.sample(left, clusters // 5)]
        right = sorted(set(max(0, s) for s in shared) | set(rnd.sample(range(count), clusters - len(shared))))
    os.makedirs(out, exist_ok=True)
    gen_pairs.write(out, "ancestor.txt", base)
    gen_pairs.write(out, "left.txt", edited(base, left))
    gen_pairs.write(out, "right.txt", edited(base, right))


if __name__ == "__main__":
    main()
