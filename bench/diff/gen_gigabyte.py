#!/usr/bin/env python3
"""Writes the gigabyte comparison pair: a.txt of 20,000,000 source-like lines
(about 1 GB: a tenth of them lines that repeat, braces, blank lines and
returns, the rest carrying a number of their own), and b.txt, the same with
about 1% of the lines changed in clusters of 1 to 9 lines (changed,
inserted or deleted). Both are written as they are made, never held whole.
   gen_gigabyte.py OUTDIR [LINES]"""
import os
import random
import sys

rnd = random.Random(2055)
words = ["value", "index", "count", "result", "buffer", "node", "item", "table", "offset", "length",
         "first", "last", "state", "error", "name", "text", "size", "next", "data", "flags"]
types = ["int", "uint32_t", "auto", "const char*", "bool", "size_t", "double"]
repeated = ["}", "", "  }", "    return true;", "  break;", "#endif", "    }", "  return 0;"]


def template():
    """A line shape with its words and numbers drawn, "{0}" where the line's
    own number goes and "{1}" its indentation."""
    r = rnd.random()
    a, b, c = rnd.choice(words), rnd.choice(words), rnd.choice(words)
    if r < 0.28:
        return f"{{1}}{rnd.choice(types)} {a}_{{0}} = {b}.{c}_of({a}, {rnd.randint(0, 977)});"
    if r < 0.5:
        return f"{{1}}if ({a}_{{0}} > {b}_{c} + {rnd.randint(0, 9999)}) {{{{"
    if r < 0.72:
        return f"{{1}}{a}[{{0}}] += {b}_{c} * {rnd.randint(1, 64)} - {c}.size() / 2;"
    if r < 0.89:
        return f"{{1}}// {a} {b} {c} of line {{0}}, see the note above"
    return f"{{1}}return {a}_{{0}} + {b}.{c}() * 2;"


shapes = [template() for _ in range(4096)]
indents = ["    ", "      ", "        ", "          "]


def line(k):
    r = rnd.getrandbits(16)
    if r < 6554:  # a tenth
        return repeated[r & 7]
    return shapes[r & 4095].format(k, indents[k & 3])


def flush(f, lines):
    if lines:
        f.write("\n".join(lines) + "\n")
        lines.clear()


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 20_000_000
    os.makedirs(out, exist_ok=True)
    # A cluster starts with probability p at each line; clusters average 5
    # lines, of which 0.4 + 0.3 change the left's line count: about 1% of
    # the lines take part.
    p = 0.01 / 5
    with open(os.path.join(out, "a.txt"), "w") as fa, open(os.path.join(out, "b.txt"), "w") as fb:
        a_lines, b_lines = [], []
        k = 0
        while k < count:
            if rnd.random() < p:
                n = rnd.randint(1, 9)
                kind = rnd.random()
                if kind < 0.4:  # changed lines
                    for _ in range(n):
                        if k >= count:
                            break
                        a_lines.append(line(k))
                        b_lines.append(line(k) + " // changed")
                        k += 1
                elif kind < 0.7:  # inserted lines
                    b_lines.extend(f"  inserted_{k}_{i} = {rnd.choice(words)};" for i in range(n))
                else:  # deleted lines
                    for _ in range(n):
                        if k >= count:
                            break
                        a_lines.append(line(k))
                        k += 1
            else:
                text = line(k)
                a_lines.append(text)
                b_lines.append(text)
                k += 1
            if len(a_lines) >= 100_000:
                flush(fa, a_lines)
                flush(fb, b_lines)
        flush(fa, a_lines)
        flush(fb, b_lines)


if __name__ == "__main__":
    main()
