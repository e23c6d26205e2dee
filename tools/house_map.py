"""What the map of the tree (docs/architecture.md) says, read for the house checks.

The map's table of libraries, the one whose header row is
"| Library | Folder | Stands directly on |", names each library, its folder
and the libraries it includes directly (a dash: none); a library may include
itself and everything below what it stands on. The numbered list of the
foundation's layers ("1. `foundation/core/`: ...") gives their order: a layer
includes itself and the layers above it in the list.
"""
import os
import re
import sys

TABLE_HEADER = re.compile(r"^\|\s*Library\s*\|\s*Folder\s*\|\s*Stands directly on\s*\|")
LAYER_ITEM = re.compile(r"^\d+\.\s+`foundation/([a-z_]+)/`")
NAME = re.compile(r"`([^`]+)`")
SOURCE_SUFFIXES = (".h", ".cpp")
SKIPPED_FOLDERS = {".git", "build"}


class MapError(Exception):
    pass


class Library:
    def __init__(self, names, folder, stands_on):
        self.names = names          # one folder may build two (app, app_batch)
        self.folder = folder        # "vfs/gui", without the slash
        self.stands_on = stands_on  # library names


def read_map(root):
    path = os.path.join(root, "docs", "architecture.md")
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    libraries = []
    layers = []
    in_table = False
    for line in lines:
        if TABLE_HEADER.match(line):
            in_table = True
            continue
        if in_table:
            if not line.startswith("|"):
                in_table = False
            elif not re.match(r"^\|[-| ]+\|$", line):
                cells = [c.strip() for c in line.strip().strip("|").split("|")]
                if len(cells) != 3:
                    raise MapError(f"{path}: a row of the libraries table needs three cells: {line}")
                names = NAME.findall(cells[0])
                folders = NAME.findall(cells[1])
                if not names or len(folders) != 1:
                    raise MapError(f"{path}: a row of the libraries table names no library or folder: {line}")
                libraries.append(Library(names, folders[0].rstrip("/"), NAME.findall(cells[2])))
        m = LAYER_ITEM.match(line)
        if m:
            layers.append(m.group(1))
    if not libraries:
        raise MapError(f"{path}: no table of libraries (| Library | Folder | Stands directly on |)")
    known = {n for lib in libraries for n in lib.names}
    for lib in libraries:
        for dep in lib.stands_on:
            if dep not in known:
                raise MapError(f"{path}: {lib.names[0]} stands on {dep}, which the table does not list")
    return libraries, layers


def root_of(argv):
    """The tree a check reads: its first argument, else the tree the tools are in."""
    return argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def read_map_or_report(root, tool):
    """read_map, or None after printing why the map cannot be read."""
    try:
        return read_map(root)
    except (OSError, MapError) as e:
        print(f"{tool}: {e}", file=sys.stderr)
        return None


def closure(libraries):
    """Library name -> the set of library names it may include, itself included."""
    by_name = {n: lib for lib in libraries for n in lib.names}
    result = {}
    for name in by_name:
        seen = {name}
        todo = [name]
        while todo:
            for dep in by_name[todo.pop()].stands_on:
                if dep not in seen:
                    seen.add(dep)
                    todo.append(dep)
        result[name] = seen
    return result


def source_files(root, folders):
    """The .h and .cpp files below the given folders, as paths relative to root."""
    for top in folders:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames[:] = sorted(d for d in dirnames if d not in SKIPPED_FOLDERS)
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(dirpath, name), root)


def declared_library_folders(root):
    """Folders whose CMakeLists.txt declares a library of the tree."""
    found = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIPPED_FOLDERS and d not in ("tests", "tools",
                                                                                          "bench", "fuzz"))
        if "CMakeLists.txt" in filenames and dirpath != root:
            with open(os.path.join(dirpath, "CMakeLists.txt"), encoding="utf-8") as f:
                text = f.read()
            if re.search(r"^\s*(bivane_add_library|add_library)\(", text, re.M):
                found.append(os.path.relpath(dirpath, root))
    return sorted(found)
