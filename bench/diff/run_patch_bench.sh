#!/usr/bin/env bash
# Patch application benchmark: tools/lcs_diff --apply-patch against GNU
# `patch -o`, both reading the same `diff -u` patch (about 9 400 hunks per
# million lines, from a pair with 1% of the lines changed at random) and
# writing the patched text, at 1 000 000 and 2 000 000 lines generated here.
# Both outputs must equal the changed file. Times with hyperfine (warm
# cache, 5 runs), peak memory with /usr/bin/time; prints the median ratio at
# each size and how our time grows from one size to the next (linear: at
# most 2.2x). The data folder is deleted at the end.
#   bench/diff/run_patch_bench.sh [build-dir] [data-dir]
# The build needs only the tool: cmake --build <build-dir> --target lcs_diff
# (a Release build without sanitizers).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
data=${2:-/tmp/bivane_bench_patch}
tool=$build/tools/lcs_diff
[ -x "$tool" ] || { echo "build lcs_diff first: cmake --build $build --target lcs_diff" >&2; exit 2; }
command -v hyperfine > /dev/null || { echo "hyperfine is missing (scripts/install-deps)" >&2; exit 2; }
mkdir -p "$data"
trap 'rm -rf "$data"' EXIT
cd "$data"
uptime
for lines in 1000000 2000000; do
  python3 - "$lines" <<'PY'
import random, sys
n = int(sys.argv[1])
rng = random.Random(n)
words = ["value", "count", "index", "buffer", "result", "node", "left", "right", "merge", "text", "line"]
def line(k):
    return "    %s_%d = compute(%s, %d);  // %s\n" % (rng.choice(words), k, rng.choice(words), rng.randrange(1000),
                                                 " ".join(rng.choice(words) for _ in range(rng.randrange(4))))
base = [line(k) for k in range(n)]
new = list(base)
for k in rng.sample(range(n), n // 100):
    new[k] = line(k).replace("compute", "recompute")
open("base_%d.txt" % n, "w").writelines(base)
open("new_%d.txt" % n, "w").writelines(new)
PY
  diff -u base_$lines.txt new_$lines.txt > patch_$lines.diff || [ $? = 1 ]
  echo "== $lines lines, $(grep -c '^@@' patch_$lines.diff) hunks, $(wc -c < patch_$lines.diff) bytes of patch"
  /usr/bin/time -f "ours peak %M KB" "$tool" --apply-patch=patch_$lines.diff -o ours.txt base_$lines.txt
  /usr/bin/time -f "gnu peak %M KB" patch -s -i patch_$lines.diff -o gnu.txt base_$lines.txt
  if cmp -s ours.txt new_$lines.txt && cmp -s gnu.txt new_$lines.txt; then
    echo "both outputs equal new_$lines.txt"
  else
    echo "an output differs from new_$lines.txt" >&2
    exit 1
  fi
  hyperfine -N --warmup 1 --runs 5 --export-json times_$lines.json \
    "$tool --apply-patch=patch_$lines.diff -o ours.txt base_$lines.txt" \
    "patch -s -i patch_$lines.diff -o gnu.txt base_$lines.txt" 2>&1 | grep -v '^ *$'
  python3 - "times_$lines.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print("median ratio (ours / patch): %.2f (%.3f s against %.3f s)" % (r[0]["median"] / r[1]["median"], r[0]["median"], r[1]["median"]))
PY
  rm -f ours.txt gnu.txt base_$lines.txt new_$lines.txt patch_$lines.diff
done
python3 - <<'PY'
import json
m = [json.load(open("times_%d.json" % n))["results"] for n in (1000000, 2000000)]
print("twice the lines: ours %.2fx the time, patch %.2fx" % (m[1][0]["median"] / m[0][0]["median"], m[1][1]["median"] / m[0][1]["median"]))
PY
uptime
