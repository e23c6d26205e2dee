#!/usr/bin/env python3
"""Checks every #include "..." of the libraries against the map's layers.

   tools/check_layers.py [ROOT]

A file belongs to the library of the deepest folder of the map's libraries
table that holds it; where two rows share a folder (app_processes and app
in app/), the one whose sources the folder's CMakeLists.txt lists by name
(`set(app_processes_sources a.cpp ...)`) owns those files and their
headers, the other the rest. An include of a file of another library must
name one that the file's library stands on, directly or below; inside the
foundation, a layer includes only itself and the layers above it in the
map's list. Prints each include that breaks a rule and exits 1 when there
is one.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import house_map  # noqa: E402

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_LIST = re.compile(r"^\s*set\(\s*(\w+)_sources\s+([^)$]*)\)", re.M)


def listed_files(root, libraries):
    """Path -> library, for the libraries that share a folder and whose
    sources the folder's CMakeLists.txt names: each listed .cpp and the
    header of the same name."""
    rows = {}
    for lib in libraries:
        rows.setdefault(lib.folder, []).append(lib)
    owned = {}
    for folder, libs in rows.items():
        if len(libs) < 2:
            continue
        try:
            with open(os.path.join(root, folder, "CMakeLists.txt"), encoding="utf-8") as f:
                text = f.read()
        except OSError:
            continue
        by_name = {n: lib for lib in libs for n in lib.names}
        for m in SOURCE_LIST.finditer(text):
            lib = by_name.get(m.group(1))
            if lib is None:
                continue
            for name in m.group(2).split():
                if name.endswith(".cpp"):
                    for path in (f"{folder}/{name}", f"{folder}/{name[:-4]}.h"):
                        owned[path] = lib
    return owned


def main():
    root = house_map.root_of(sys.argv)
    read = house_map.read_map_or_report(root, "check_layers")
    if read is None:
        return 1
    libraries, layers = read
    allowed = house_map.closure(libraries)
    owned = listed_files(root, libraries)
    folders = sorted({lib.folder for lib in libraries}, key=len, reverse=True)
    # A shared folder's other files are the library's whose files are not
    # listed.
    listing = set(owned.values())
    by_folder = {}
    for lib in libraries:
        if lib not in listing or lib.folder not in by_folder:
            by_folder[lib.folder] = lib

    def library_of(path):
        if path in owned:
            return owned[path]
        for folder in folders:
            if path.startswith(folder + "/"):
                return by_folder[folder]
        return None

    def layer_of(path):
        parts = path.split("/")
        return parts[1] if len(parts) > 2 and parts[0] == "foundation" and parts[1] in layers else None

    faults = []
    # Each file once: a folder's walk also passes its sub-libraries' folders.
    present = [folder for folder in folders if os.path.isdir(os.path.join(root, folder))]
    for path in sorted(set(house_map.source_files(root, present))):
        mine = library_of(path)
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(1)
                theirs = library_of(target)
                if theirs is None:
                    continue
                if theirs is not mine:
                    # A folder that builds two libraries (app, app_batch) may
                    # include what either stands on.
                    if not any(n in allowed[m_name] for m_name in mine.names for n in theirs.names):
                        faults.append(f"{path}:{number}: {mine.names[0]} includes {target} of "
                                      f"{theirs.names[0]}, which it does not stand on")
                    continue
                a, b = layer_of(path), layer_of(target)
                if a and b and layers.index(b) > layers.index(a):
                    faults.append(f"{path}:{number}: the foundation's {a}/ includes {target} of the layer "
                                  f"{b}/ below it")
    for fault in faults:
        print(fault)
    if faults:
        print(f"check_layers: {len(faults)} include(s) against the map's layers (docs/architecture.md)",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
