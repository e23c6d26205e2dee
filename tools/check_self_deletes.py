#!/usr/bin/env python3
"""Checks the objects that free themselves against an allow-list.

   tools/check_self_deletes.py [ROOT]

Counted objects derive from Qel::RefCounted, which holds the one count and
deletes the object at its last release; a `delete this` or a raw
`fetch_sub(1` of a count of one's own is allowed only where
tools/self_deletes_allowed.txt lists it: the objects their garbage collector
frees, the few that hold a Qel::RefCount behind the virtual operations of
an interface, and those freed when what they watch goes. Each line of
the list is "PATH KIND COUNT  # why", KIND being delete-this or fetch-sub;
the count must be exact, so that the list shrinks with the code. Prints
each difference and exits 1 when there is one.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import house_map  # noqa: E402

PATTERNS = {
    "delete-this": re.compile(r"\bdelete\s+this\s*;"),
    "fetch-sub": re.compile(r"\bfetch_sub\(\s*1\b"),
}
SCANNED = ("platform", "foundation", "compiler", "script", "xml", "diff", "vfs", "options", "documents", "app",
           "gui", "extractor", "shellext", "tools", "tests", "bench", "fuzz")


def read_allowed(path):
    allowed = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            text = line.split("#", 1)[0].strip()
            if not text:
                continue
            fields = text.split()
            if len(fields) != 3 or fields[1] not in PATTERNS or not fields[2].isdigit():
                raise ValueError(f"{path}:{number}: expected 'PATH KIND COUNT', got: {line.rstrip()}")
            allowed[(fields[0], fields[1])] = int(fields[2])
    return allowed


def main():
    root = house_map.root_of(sys.argv)
    try:
        allowed = read_allowed(os.path.join(root, "tools", "self_deletes_allowed.txt"))
    except (OSError, ValueError) as e:
        print(f"check_self_deletes: {e}", file=sys.stderr)
        return 1
    found = {}
    where = {}
    present = [d for d in SCANNED if os.path.isdir(os.path.join(root, d))]
    for path in house_map.source_files(root, present):
        if path == "tools/check_self_deletes.py":
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                code = line.split("//", 1)[0]
                for kind, pattern in PATTERNS.items():
                    n = len(pattern.findall(code))
                    if n:
                        found[(path, kind)] = found.get((path, kind), 0) + n
                        where.setdefault((path, kind), []).append(number)
    faults = []
    for key in sorted(set(found) | set(allowed)):
        have, may = found.get(key, 0), allowed.get(key, 0)
        if have > may:
            lines = ",".join(str(n) for n in where[key])
            faults.append(f"{key[0]}:{lines}: {have} {key[1]} where the allow-list has {may}: derive the object "
                          f"from Qel::RefCounted")
        elif have < may:
            faults.append(f"tools/self_deletes_allowed.txt: {key[0]} {key[1]} {may}, the code has {have}: "
                          f"lower the count")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
