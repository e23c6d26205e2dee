#!/usr/bin/env python3
"""Generates foundation/text/qel_unicode_tables.cpp from the Unicode Character Database.

Usage: gen_unicode_tables.py [--ucd DIR] [--out FILE]

DIR defaults to /usr/share/unicode (Debian package unicode-data) and must hold
UnicodeData.txt and BidiMirroring.txt. FILE defaults to standard output.

What is generated:
- The character entries, sorted by code point. Entries 0-311 are dense (entry i
  describes code point i); entries 0-255 describe the characters of Windows
  code page 1252 at those byte values, so that a 1252 string and the word
  breaker see euro, curly quotes, S/Z with caron and the ligatures; then every
  further character with a simple lower-case or upper-case mapping, except
  the four title-case digraphs (U+01C5, U+01C8, U+01CB, U+01F2). After the
  sorted entries come the Unicode entries of the code points where Unicode and
  1252 disagree (U+0080-U+009F and U+00FF), which Unicode lookups use instead.
  Tab becomes a space separator and CR and LF line separators.
- The mirrored pairs (Bidi_Mirroring_Glyph) below U+10000, both directions.
- One inversion list per general category (Cn left empty).
- The case-mapping ranges between upper, lower and title case letters.
"""

import argparse
import os
import sys

# General category numbering of the entry flags and the category sets.
CATEGORIES = ["Lu", "Ll", "Lt", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Zs", "Zl", "Zp",
              "Cc", "Cf", "Cs", "Co", "Cn", "Lm", "Lo", "Pc", "Pd", "Ps", "Pe", "Pi",
              "Pf", "Po", "Sm", "Sc", "Sk", "So"]
CAT = {name: i for i, name in enumerate(CATEGORIES)}

DENSE = 312
TITLE_DIGRAPHS = {0x01C5, 0x01C8, 0x01CB, 0x01F2}
# Entries whose category this library fixes on purpose.
FIXED_CATEGORY = {0x09: CAT["Zs"], 0x0A: CAT["Zl"], 0x0D: CAT["Zl"]}

# Letter classes of entries 0-255.
LC_NONE, LC_CONSONANT, LC_VOWEL, LC_PUNCT, LC_SPACE = range(5)
WHITE = {0x09, 0x0A, 0x0D, 0x20, 0xA0}
# The 1252 quotation marks, dashes and bullet (bytes 0x80-0x9F).
CP1252_PUNCT = {0x82, 0x84, 0x8B, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x9B}
VOWEL_BASES = set("aeiouy") | {"\u00e6", "\u0153", "\u00f8"}


class Char:
    __slots__ = ("cp", "cat", "decomp", "upper", "lower", "title")


def read_unicode_data(path):
    chars = {}
    ranges = []  # (first, last, category) of the <..., First>/<..., Last> blocks
    pending = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 15:
                continue
            cp = int(fields[0], 16)
            name = fields[1]
            if name.endswith(", First>"):
                pending = cp
                continue
            if name.endswith(", Last>"):
                ranges.append((pending, cp, CAT[fields[2]]))
                pending = None
                continue
            c = Char()
            c.cp = cp
            c.cat = CAT[fields[2]]
            d = fields[5].split()
            if d and d[0].startswith("<"):
                d = d[1:]
            c.decomp = [int(x, 16) for x in d]
            c.upper = int(fields[12], 16) if fields[12] else None
            c.lower = int(fields[13], 16) if fields[13] else None
            c.title = int(fields[14], 16) if fields[14] else None
            chars[cp] = c
    return chars, ranges


def read_mirroring(path):
    mapping = {}
    version = "unknown"
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("# BidiMirroring-"):
                version = line.strip()[len("# BidiMirroring-"):-len(".txt")]
            body = line.split("#")[0].strip()
            if not body:
                continue
            a, b = (int(x, 16) for x in body.split(";"))
            mapping[a] = b
    return mapping, version


def cp1252_decode(byte):
    if byte < 0x80 or byte >= 0xA0:
        return byte
    try:
        return ord(bytes([byte]).decode("cp1252"))
    except UnicodeDecodeError:
        return byte  # the five undefined bytes stand for themselves


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ucd", default="/usr/share/unicode")
    ap.add_argument("--out", default="-")
    args = ap.parse_args()

    chars, blocks = read_unicode_data(os.path.join(args.ucd, "UnicodeData.txt"))
    mirror_map, version = read_mirroring(os.path.join(args.ucd, "BidiMirroring.txt"))

    def category(cp):
        c = chars.get(cp)
        if c is not None:
            return c.cat
        for first, last, cat in blocks:
            if first <= cp <= last:
                return cat
        return CAT["Cn"]

    def base_of(cp):
        seen = 0
        while cp in chars and chars[cp].decomp and seen < 8:
            cp = chars[cp].decomp[0]
            seen += 1
        return cp

    def self_or(value, cp):
        return cp if value is None else value

    from_1252 = {cp1252_decode(b): b for b in range(256)}

    def to_1252_space(cp):
        # A mapped value of a 1252 entry, written where a 1252 string holds it.
        if cp < 256 and (cp < 0x80 or cp >= 0xA0):
            return cp
        return from_1252.get(cp, cp)

    def letter_class(byte, ch):
        if byte in WHITE:
            return LC_SPACE
        cat = CATEGORIES[category(ch)]
        if cat[0] == "L":
            base = chr(base_of(ch)).lower()
            return LC_VOWEL if base in VOWEL_BASES else LC_CONSONANT
        if 0x21 <= byte <= 0x7E and cat != "Nd":
            return LC_PUNCT  # every printable ASCII character but letters and digits
        if byte >= 0xA0 and cat[0] == "P":
            return LC_PUNCT
        if byte in CP1252_PUNCT:
            return LC_PUNCT
        return LC_NONE

    def entry(cp, ch, in_1252, byte=None):
        """(code point, flags, lower delta, upper delta, base delta)."""
        c = chars.get(ch)
        cat = FIXED_CATEGORY.get(cp, category(ch))
        lower = self_or(c.lower if c else None, ch)
        upper = self_or(c.upper if c else None, ch)
        base = base_of(ch)
        if in_1252:
            lower, upper, base = (to_1252_space(v) for v in (lower, upper, base))
            ch_pos = cp
        else:
            ch_pos = ch
        lc = letter_class(byte, ch) if byte is not None else LC_NONE
        flags = lc | (cat << 3)
        return (cp, flags, lower - ch_pos if lower != ch else 0,
                upper - ch_pos if upper != ch else 0, base - ch_pos if base != ch else 0)

    entries = []
    for cp in range(256):
        entries.append(entry(cp, cp1252_decode(cp), True, cp))
    for cp in range(256, DENSE):
        entries.append(entry(cp, cp, False))
    for cp in sorted(chars):
        if cp < DENSE or cp in TITLE_DIGRAPHS:
            continue
        c = chars[cp]
        if c.lower is None and c.upper is None:
            continue
        entries.append(entry(cp, cp, False))
    overrides = []
    for cp in list(range(0x80, 0xA0)) + [0xFF]:
        overrides.append(entry(cp, cp, False, cp if cp == 0xFF else None))

    # Mirrored pairs below U+10000, both directions, sorted by the first member.
    mirrors = sorted((a, b) for a, b in mirror_map.items() if a < 0x10000 and b < 0x10000)

    # Inversion lists per category.
    cat_of = [CAT["Cn"]] * 0x110000
    for cp, c in chars.items():
        cat_of[cp] = c.cat
    for first, last, cat in blocks:
        for cp in range(first, last + 1):
            cat_of[cp] = cat
    bounds = [[] for _ in CATEGORIES]
    prev = None
    for cp in range(0x110000 + 1):
        cat = cat_of[cp] if cp < 0x110000 else None
        if cat != prev:
            if prev is not None and prev != CAT["Cn"]:
                bounds[prev].append(cp)
            if cat is not None and cat != CAT["Cn"]:
                bounds[cat].append(cp)
            prev = cat

    # Case ranges: for letters of a source case (Lu, Ll, Lt), runs of
    # consecutive letters of that case with one common non-zero delta.
    case_cats = [CAT["Lu"], CAT["Ll"], CAT["Lt"]]

    def mapping(c, target):
        if target == 0:
            return self_or(c.upper, c.cp)
        if target == 1:
            return self_or(c.lower, c.cp)
        if c.title is not None:
            return c.title
        return self_or(c.upper, c.cp)

    case_ranges = {}
    for src in range(3):
        for dst in range(3):
            if src == dst:
                continue
            runs = []
            cur = None
            for cp in sorted(chars):
                c = chars[cp]
                if c.cat != case_cats[src]:
                    continue
                delta = mapping(c, dst) - cp
                if cur is not None and delta == cur[2] and delta != 0:
                    cur[1] = cp + 1
                    continue
                if cur is not None:
                    runs.append(tuple(cur))
                    cur = None
                if delta != 0:
                    cur = [cp, cp + 1, delta]
            if cur is not None:
                runs.append(tuple(cur))
            case_ranges[(src, dst)] = runs

    out = []
    w = out.append
    w("// Generated by tools/gen_unicode_tables.py from the Unicode Character Database %s." % version)
    w("// Do not edit: run the generator again (a test compares this file with its output).")
    w('#include "foundation/text/qel_unicode.h"')
    w("")
    w("namespace QelUnicodeTables {")
    w("")
    w('const char* const ucd_version = "%s";' % version)
    w("")
    w("// {code point, letter class | category << 3, lower delta, upper delta, base-letter delta}")
    w("constinit const QelCharacterEntry entries[] = {")
    for e in entries + overrides:
        w("    {0x%04X, %d, %d, %d, %d}," % e)
    w("};")
    w("const uint32_t entry_count = %d;" % len(entries))
    w("const uint32_t unicode_override_first = %d;  // U+0080-U+009F, then U+00FF" % len(entries))
    w("")
    w("// Mirrored glyphs below U+10000: {code point, mirror}, sorted.")
    w("constinit const uint16_t mirrors[][2] = {")
    for i in range(0, len(mirrors), 6):
        w("    " + " ".join("{0x%04X, 0x%04X}," % m for m in mirrors[i:i + 6]))
    w("};")
    w("const uint32_t mirror_count = %d;" % len(mirrors))
    w("")
    w("// Category inversion lists, one after the other; category_start[c] to")
    w("// category_start[c + 1] are the boundaries of category c.")
    flat = []
    starts = []
    for b in bounds:
        starts.append(len(flat))
        flat.extend(b)
    starts.append(len(flat))
    w("constinit const uint32_t category_bounds[] = {")
    for i in range(0, len(flat), 8):
        w("    " + " ".join("0x%X," % v for v in flat[i:i + 8]))
    w("};")
    w("constinit const uint32_t category_start[%d] = {" % len(starts))
    for i in range(0, len(starts), 10):
        w("    " + " ".join("%d," % v for v in starts[i:i + 10]))
    w("};")
    w("")
    w("// Case ranges {first, end, delta} by source case and target case (0 upper, 1 lower, 2 title).")
    names = {0: "upper", 1: "lower", 2: "title"}
    for (src, dst), runs in sorted(case_ranges.items()):
        w("constinit const QelCaseRange %s_to_%s[] = {" % (names[src], names[dst]))
        for i in range(0, len(runs), 4):
            w("    " + " ".join("{0x%04X, 0x%04X, %d}," % r for r in runs[i:i + 4]))
        w("};")
    w("constinit const QelCaseRangeList case_ranges[3][3] = {")
    for src in range(3):
        row = []
        for dst in range(3):
            if src == dst:
                row.append("{nullptr, 0}")
            else:
                n = "%s_to_%s" % (names[src], names[dst])
                row.append("{%s, %d}" % (n, len(case_ranges[(src, dst)])))
        w("    {" + ", ".join(row) + "},")
    w("};")
    w("")
    w("}  // namespace QelUnicodeTables")
    text = "\n".join(out) + "\n"
    if args.out == "-":
        sys.stdout.write(text)
    else:
        with open(args.out, "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
