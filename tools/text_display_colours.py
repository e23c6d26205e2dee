#!/usr/bin/env python3
"""The derived colours of a text display record, computed on their own.

    text_display_colours.py FILE     prints the 29 attributes that a forced
                                     save of the "display_options" element in
                                     FILE must begin with, one `name="value"`
                                     a line, in order
    text_display_colours.py --check FILE...
                                     compares them with the element's first
                                     attributes, in order, in every file;
                                     "ok" when all agree, else the
                                     differences and exit status 1

The state colours come from the element's own members. Colours are RGBA:
"#RRGGBB" or "#RRGGBBAA" (and the one-digit-per-channel forms); alpha 0 is
unset and never written.
"""
import sys
import xml.etree.ElementTree as ET

STRONG, REGION, PAIR = 1016, 64, 128
STATES = "acir"
MEMBERS = {"a": "inserted_text_bgcolor", "c": "changed_text_bgcolor",
           "i": "ignored_change_text_bgcolor", "r": "deleted_text_bgcolor"}


def parse(text):
    if text is None or not text.startswith("#"):
        return (0, 0, 0, 0)
    digits = text[1:]
    if len(digits) in (3, 4):
        digits = "".join(d + d for d in digits)
    if len(digits) == 6:
        digits += "FF"
    if len(digits) != 8:
        return (0, 0, 0, 0)
    try:
        return tuple(int(digits[i:i + 2], 16) for i in range(0, 8, 2))
    except ValueError:
        return (0, 0, 0, 0)


def text(colour):
    r, g, b, a = colour
    return "#%02X%02X%02X" % (r, g, b) + ("" if a == 255 else "%02X" % a)


def channel(p, q, w):
    n = q * w + (255 - w) * p
    v = abs(n) // 255 * (1 if n >= 0 else -1)  # truncation toward zero
    return max(0, min(255, v))


def blend(p, q, w):
    return (channel(p[0], q[0], w), channel(p[1], q[1], w), channel(p[2], q[2], w), channel(p[3], 255, w))


def derived(element):
    u = parse(element.get("unchanged_text_bgcolor"))
    fg = element.get("unchanged_text_fgcolor")
    uu = parse(fg) if fg is not None else (0, 0, 0, 255)
    stored = {s: parse(element.get(MEMBERS[s])) for s in STATES}
    if element.get("ignored_change_text_bgcolor") is None:
        stored["i"] = (0xF3, 0xF6, 0xD6, 255)
    strong = {s: blend(u, stored[s], STRONG) for s in STATES}
    out = []
    for x in STATES:
        for y in STATES[STATES.index(x):]:
            out.append((x + y + "_text_bgcolor", blend(blend(u, strong[x], REGION), strong[y], REGION)))
        out.append((x + "u_text_bgcolor", stored[x]))
    for x in STATES:
        for y in STATES[STATES.index(x):]:
            value = strong[x] if x == y else blend(strong[x], strong[y], PAIR)
            out.append((x + y + "_text_fgcolor", value))
        out.append((x + "u_text_fgcolor", strong[x]))
    out.append(("uu_text_fgcolor", uu))
    return [(name, text(c)) for name, c in out if c[3] != 0]


def find_display(root):
    if root.tag == "display_options":
        return root
    found = root.find(".//display_options")
    if found is None:
        sys.exit("no display_options element")
    return found


def mismatches(path):
    element = find_display(ET.parse(path).getroot())
    expected = derived(element)
    actual = list(element.attrib.items())[:len(expected)]
    return ["%s: attribute %d: expected %s, got %s" % (path, i, want, got)
            for i, (want, got) in enumerate(zip(expected, actual + [None] * len(expected))) if want != got]


def main(argv):
    if len(argv) >= 3 and argv[1] == "--check":
        problems = [line for path in argv[2:] for line in mismatches(path)]
        print("\n".join(problems) if problems else "ok")
        return 1 if problems else 0
    if len(argv) != 2:
        sys.exit(__doc__)
    for name, value in derived(find_display(ET.parse(argv[1]).getroot())):
        print('%s="%s"' % (name, value))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
