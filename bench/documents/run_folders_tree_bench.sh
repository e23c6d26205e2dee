#!/usr/bin/env bash
# Folder tree listing benchmark: a tree of 10^6 entries (10^5 folders: 100
# folders of 1000 folders of 9 files) listed to the end through the
# file-system tree feeder (bench_folders_tree: size, date, kind and path per
# entry) against find DIR -mindepth 1 -printf '%s %T@ %y %p\n', both as
# whole processes with hyperfine (warm page cache, 5 runs each); checks
# that the outputs agree (paths, kinds, file sizes; the second of each
# date, within the microsecond a date held in days keeps); then the tool's
# peak resident set per entry.
#   bench/documents/run_folders_tree_bench.sh [build-dir] [data-dir] [top] [middle] [files]
# The build needs only the benchmark: cmake --build <build-dir> --target bench_folders_tree
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
data=${2:-/tmp/bivane_bench_folders_tree}
top=${3:-100}
middle=${4:-1000}
files=${5:-9}
tool=$build/bench/bench_folders_tree
[ -x "$tool" ] || { echo "build bench_folders_tree first: cmake --build $build --target bench_folders_tree" >&2; exit 2; }
command -v hyperfine > /dev/null || { echo "hyperfine is missing (scripts/install-deps)" >&2; exit 2; }
mkdir -p "$data/tree"
trap 'rm -rf "$data"' EXIT
python3 - "$data/tree" "$top" "$middle" "$files" <<'PY'
import os, sys
d, top, middle, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
for i in range(top):
    for j in range(middle):
        sub = os.path.join(d, "t%03d" % i, "m%04d" % j)
        os.makedirs(sub)
        for k in range(files):
            with open(os.path.join(sub, "f%d.txt" % k), "wb") as f:
                f.write(b"x" * ((i + j + k) % 97))
PY
"$tool" "$data/tree" 2> "$data/rss.txt" | sort > "$data/ours.txt"
find "$data/tree" -mindepth 1 -printf '%s %T@ %y %p\n' | sort -k4 > "$data/find.txt"
sort -k4 "$data/ours.txt" > "$data/ours_by_path.txt"
python3 - "$data/ours_by_path.txt" "$data/find.txt" <<'PY'
import math, sys
ours, theirs = open(sys.argv[1]), open(sys.argv[2])
n = 0
for a, b in zip(ours, theirs):
    size, sec, kind, path = a.rstrip("\n").split(" ", 3)
    fsize, fsec, fkind, fpath = b.rstrip("\n").split(" ", 3)
    t = float(fsec)
    # a date held in days is exact to about a microsecond: at a second's
    # edge the two may fall on either side
    same_second = int(sec) == math.floor(t) or min(abs(t - int(sec)), abs(t - int(sec) - 1)) < 1e-5
    if path != fpath or kind != fkind or (kind == "f" and size != fsize) or not same_second:
        sys.exit("outputs differ: %r against %r" % (a, b))
    n += 1
if ours.readline() or theirs.readline():
    sys.exit("outputs differ in length")
print("outputs agree (%d entries)" % n)
PY
cat "$data/rss.txt"
uptime
hyperfine --warmup 1 --runs 5 -N \
  "$tool $data/tree" \
  "find $data/tree -mindepth 1 -printf '%s %T@ %y %p\n'" \
  --export-json "$data/hyperfine.json" --output=null | cat
python3 - "$data/hyperfine.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print("median ratio %.2f (%.3f s against %.3f s)" % (r[0]["median"] / r[1]["median"], r[0]["median"], r[1]["median"]))
PY
uptime
