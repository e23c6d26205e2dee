#!/usr/bin/env python3
"""Checks that the map (docs/architecture.md) lists every library folder.

   tools/check_map_names.py [ROOT]

Every folder whose CMakeLists.txt declares a library needs its row in the
map's libraries table; every row's folder that exists needs that
declaration. Prints what is missing and exits 1 when something is.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import house_map  # noqa: E402


def main():
    root = house_map.root_of(sys.argv)
    read = house_map.read_map_or_report(root, "check_map_names")
    if read is None:
        return 1
    libraries = read[0]
    mapped = {lib.folder for lib in libraries}
    declared = set(house_map.declared_library_folders(root))
    faults = [f"{folder}/ declares a library that docs/architecture.md does not list" for folder in
              sorted(declared - mapped)]
    faults += [f"docs/architecture.md lists {folder}/, whose CMakeLists.txt declares no library" for folder in
               sorted(mapped - declared) if os.path.isdir(os.path.join(root, folder))]
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
