#!/usr/bin/env bash
# Local folder listing benchmark: a folder of 100,000 files listed through
# the local file system (bench_vfs_listing list: one listing read from the
# disk into an empty cache, printing size and modification second per
# entry) against find DIR -maxdepth 1 -printf '%s %T@\n', both as whole
# processes with hyperfine (warm page cache, 5 runs each); checks that the
# two outputs agree (find's fraction of a second cut off, lines sorted);
# then the listing served by the cache, timed inside one process.
#   bench/vfs/run_listing_bench.sh [build-dir] [data-dir]
# The build needs only the benchmark: cmake --build <build-dir> --target bench_vfs_listing
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
data=${2:-/tmp/bivane_bench_listing}
tool=$build/bench/bench_vfs_listing
[ -x "$tool" ] || { echo "build bench_vfs_listing first: cmake --build $build --target bench_vfs_listing" >&2; exit 2; }
command -v hyperfine > /dev/null || { echo "hyperfine is missing (scripts/install-deps)" >&2; exit 2; }
mkdir -p "$data/files"
trap 'rm -rf "$data"' EXIT
python3 - "$data/files" <<'PY'
import os, sys
d = sys.argv[1]
for i in range(100000):
    with open(os.path.join(d, "f%06d.txt" % i), "wb") as f:
        f.write(b"x" * (i % 97))
PY
"$tool" list "$data/files" | sort > "$data/ours.txt"
find "$data/files" -mindepth 1 -maxdepth 1 -printf '%s %T@\n' | sed 's/\.[0-9]*$//' | sort > "$data/find.txt"
cmp "$data/ours.txt" "$data/find.txt" && echo "outputs agree ($(wc -l < "$data/ours.txt") entries)"
uptime
hyperfine --warmup 2 --runs 5 -N \
  "$tool list $data/files" \
  "find $data/files -maxdepth 1 -printf '%s %T@\n'" \
  --export-json "$data/hyperfine.json" | cat
python3 - "$data/hyperfine.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print("median ratio %.2f (%.3f s against %.3f s)" % (r[0]["median"] / r[1]["median"], r[0]["median"], r[1]["median"]))
PY
"$tool" cached "$data/files" 5
uptime
