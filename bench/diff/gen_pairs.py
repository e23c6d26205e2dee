#!/usr/bin/env python3
"""Writes the line-comparison benchmark pairs: 1,000,000 source-like lines,
then a copy with 1% of the lines changed in clusters, one with 50% changed,
and one shuffled.   gen_pairs.py OUTDIR [LINES]"""
import os
import random
import sys

rnd = random.Random(2026)
words = ["value", "index", "count", "result", "buffer", "node", "item", "table", "offset", "length",
         "first", "last", "state", "error", "name", "text", "size", "next", "data", "flags"]
types = ["int", "uint32_t", "auto", "const char*", "bool", "size_t", "double"]


def line():
    r = rnd.random()
    ind = "  " * rnd.randint(0, 4)
    a, b, c = rnd.choice(words), rnd.choice(words), rnd.choice(words)
    n = rnd.randint(0, 999)
    if r < 0.08:
        return ind + "}"
    if r < 0.12:
        return ""
    if r < 0.35:
        return f"{ind}{rnd.choice(types)} {a}_{n} = {b}.{c}({n % 17});"
    if r < 0.55:
        return f"{ind}if ({a}_{n} > {b}_{rnd.randint(0, 999)}) {{"
    if r < 0.75:
        return f"{ind}{a}[{n}] += {b}_{c} * {rnd.randint(1, 64)};"
    if r < 0.9:
        return f"{ind}// {a} {b} {c} {n}"
    return f"{ind}return {a}_{n};"


def write(out, name, lines):
    with open(os.path.join(out, name), "w") as f:
        f.write("\n".join(lines))
        f.write("\n")


def edited(base, fraction, cluster):
    result = []
    i = 0
    while i < len(base):
        if rnd.random() < fraction / cluster * 2 / (1 + fraction):
            n = rnd.randint(1, cluster * 2 - 1)
            kind = rnd.random()
            if kind < 0.4:        # changed lines
                result.extend(line() for _ in range(n))
                i += n
            elif kind < 0.7:      # inserted lines
                result.extend(line() for _ in range(n))
            else:                 # deleted lines
                i += n
        else:
            result.append(base[i])
            i += 1
    return result


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    base = [line() for _ in range(count)]
    os.makedirs(out, exist_ok=True)
    write(out, "base.txt", base)
    write(out, "one_percent.txt", edited(base, 0.01, 5))
    write(out, "half.txt", edited(base, 0.5, 3))
    shuffled = base[:]
    rnd.shuffle(shuffled)
    write(out, "shuffled.txt", shuffled)


if __name__ == "__main__":
    main()
