#!/usr/bin/env python3
"""INI files for the scanner's tests, judged by configparser.

  ini_judge.py generate DIR COUNT [SEED]   writes DIR/NNNN.ini
  ini_judge.py judge DIR                   compares every DIR/NNNN.ours

The files hold sections, keys with and without values (and with the empty
value), comments, blank lines and odd spacing around delimiters and at line
ends; no continuation lines, no duplicates, no DEFAULT section. An .ours
file holds what the scanner's phrases found, one item a line: "S hex" a
section name, "K hex" a key, "V hex" the key's value, "E" the empty value
(hex: the UTF-8 bytes in hexadecimal). configparser reads with
allow_no_value, no interpolation and optionxform = str; judge prints one
line per file that differs and "judged N" at the end.
"""
import configparser
import os
import random
import sys

NAME_CHARS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-é"


def word(rng, lo, hi, extra=""):
    return "".join(rng.choice(NAME_CHARS + extra) for _ in range(rng.randint(lo, hi)))


def spaces(rng, most=3):
    return "".join(rng.choice(" \t") for _ in range(rng.randint(0, most)))


def inner(rng, extra):
    """Text that starts and ends with a character that is not white space."""
    text = word(rng, 1, 1)
    if rng.random() < 0.6:
        middle = "".join(rng.choice(NAME_CHARS + " \t" + extra) for _ in range(rng.randint(0, 12)))
        text += middle + word(rng, 1, 1)
    return text


def filler(rng, lines):
    for _ in range(rng.randint(0, 2)):
        r = rng.random()
        if r < 0.4:
            lines.append(spaces(rng) + rng.choice("#;") + word(rng, 0, 10, " =:[]"))
        elif r < 0.7:
            lines.append("")
        else:
            lines.append(spaces(rng, 4))


def generate(directory, count, seed):
    rng = random.Random(seed)
    os.makedirs(directory, exist_ok=True)
    for n in range(count):
        lines = []
        filler(rng, lines)
        sections = set()
        for _ in range(rng.randint(1, 6)):
            name = spaces(rng, 2) + inner(rng, "=:#;[") + spaces(rng, 2)
            if name in sections or name == "DEFAULT":
                continue
            sections.add(name)
            lines.append("[" + name + "]" + spaces(rng))
            filler(rng, lines)
            keys = set()
            for _ in range(rng.randint(0, 8)):
                key = inner(rng, "#;[")
                if key in keys:
                    continue
                keys.add(key)
                r = rng.random()
                if r < 0.2:
                    lines.append(key + spaces(rng))
                elif r < 0.3:
                    lines.append(key + spaces(rng) + rng.choice("=:") + spaces(rng))
                else:
                    value = inner(rng, "=:#;[]")
                    lines.append(key + spaces(rng) + rng.choice("=:") + spaces(rng) + value + spaces(rng))
                filler(rng, lines)
        with open(os.path.join(directory, "%04d.ini" % n), "w", encoding="utf-8", newline="\n") as f:
            f.write("\n".join(lines) + "\n")


def expected(path):
    parser = configparser.ConfigParser(allow_no_value=True, interpolation=None)
    parser.optionxform = str
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)
    items = []
    for section in parser.sections():
        items.append(("S", section))
        for key, value in parser.items(section, raw=True):
            items.append(("K", key, value))
    return items


def ours(path):
    items = []
    with open(path, encoding="ascii") as f:
        for line in f:
            kind, _, data = line.rstrip("\n").partition(" ")
            text = bytes.fromhex(data).decode("utf-8") if data else ""
            if kind == "S":
                items.append(("S", text))
            elif kind == "K":
                items.append(["K", text, None])
            elif kind == "V":
                items[-1][2] = text
            elif kind == "E":
                items[-1][2] = ""
    return [tuple(i) for i in items]


def judge(directory):
    judged = 0
    for name in sorted(os.listdir(directory)):
        if not name.endswith(".ini"):
            continue
        path = os.path.join(directory, name)
        want = expected(path)
        got = ours(path[:-4] + ".ours")
        if want != got:
            print("%s: configparser %r, scanner %r" % (name, want, got))
        judged += 1
    print("judged %d" % judged)


if __name__ == "__main__":
    if sys.argv[1] == "generate":
        generate(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]) if len(sys.argv) > 4 else 158)
    else:
        judge(sys.argv[2])
