#!/usr/bin/env python3
"""Compares two settings files once the order of their collections is set aside.

    settings_sorted_compare.py FIRST SECOND

The settings write keyed collections and dictionaries ("item" elements keyed
by "key", "name", "order" or "doc-type") in the order of their hash tables,
which a load and a write may change. Both documents are brought to one form:
every run of "item" children is sorted by its key attribute (items without
one keep their place relative to each other), attributes are compared as
sets, everything else (element order, texts) as it is. Exit status 0 when
the two forms are equal; 1 with the first difference on the standard output;
2 when a file cannot be read or parsed.
"""
import sys
import xml.etree.ElementTree as ET

KEY_ATTRIBUTES = ("key", "name", "order", "doc-type")


def item_key(element):
    for name in KEY_ATTRIBUTES:
        if name in element.attrib:
            value = element.attrib[name]
            # Numeric keys sort as numbers, so that "10" comes after "9".
            return (0, int(value), "") if value.isdigit() else (1, 0, value)
    return None


def canonical(element, path="", out=None):
    """The element as a list of lines, children of each item run sorted."""
    if out is None:
        out = []
    attributes = " ".join('%s="%s"' % (k, v) for k, v in sorted(element.attrib.items()))
    here = path + "/" + element.tag
    out.append("%s [%s] text=%r" % (here, attributes, (element.text or "").strip()))
    children = list(element)
    ordered = []
    run = []

    def flush():
        keyed = [c for c in run if item_key(c) is not None]
        if len(keyed) == len(run):
            run.sort(key=item_key)
        ordered.extend(run)
        run.clear()

    for child in children:
        if child.tag == "item":
            run.append(child)
        else:
            flush()
            ordered.append(child)
    flush()
    for child in ordered:
        label = child.tag
        key = item_key(child) if child.tag == "item" else None
        canonical(child, here + ("[%s]" % (key[2] if key[0] else key[1]) if key else ""), out)
        out.append("%s tail=%r" % (here + "/" + label, (child.tail or "").strip()))
    return out


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    try:
        first = canonical(ET.parse(argv[1]).getroot())
        second = canonical(ET.parse(argv[2]).getroot())
    except (OSError, ET.ParseError) as error:
        sys.stderr.write("%s\n" % error)
        return 2
    for a, b in zip(first, second):
        if a != b:
            print("first:  %s\nsecond: %s" % (a, b))
            return 1
    if len(first) != len(second):
        print("lengths differ: %d and %d lines" % (len(first), len(second)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
