#!/usr/bin/env bash
# The text document's patch import against GNU `patch -o`: a 1,000,000-line
# source and a `diff -u` patch of 10,000 hunks (one changed line every 100,
# so that no two hunks join), applied by `tools/text_merge patch` (the
# source read into a single-text document, the patch imported in place, the
# patched text written to standard output) and by GNU patch. Both outputs
# must equal the changed file (cmp). Times with hyperfine (warm cache, RUNS
# runs, 5 by default), peak memory with /usr/bin/time -v; prints the median
# ratio and both peaks. The data folder is deleted at the end (kept with
# KEEP_DATA=1).
#   bench/diff/run_text_patch_bench.sh [build-dir] [data-dir]
# The build needs only the tool: cmake --build <build-dir> --target text_merge
# (a Release build without sanitizers).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
data=${2:-/tmp/bivane_bench_text_patch}
tool=$build/tools/text_merge
[ -x "$tool" ] || { echo "build text_merge first: cmake --build $build --target text_merge" >&2; exit 2; }
command -v hyperfine > /dev/null || { echo "hyperfine is missing (scripts/install-deps)" >&2; exit 2; }
mkdir -p "$data"
[ "${KEEP_DATA:-0}" = 1 ] || trap 'rm -rf "$data"' EXIT
cd "$data"
lines=${LINES:-1000000}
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
for k in range(50, n, 100):
    new[k] = base[k].replace("compute", "recompute")
open("base.txt", "w").writelines(base)
open("new.txt", "w").writelines(new)
PY
diff -u base.txt new.txt > patch.diff || [ $? = 1 ]
echo "hunks: $(grep -c '^@@' patch.diff), source lines: $(wc -l < base.txt)"
cat base.txt new.txt patch.diff > /dev/null
"$tool" patch --no-converters base.txt patch.diff > ours.txt
patch -s -f -o gnu.txt base.txt patch.diff
cmp ours.txt new.txt
cmp gnu.txt new.txt
uptime
hyperfine --warmup 1 --runs "${RUNS:-5}" --export-json times.json \
  "$tool patch --no-converters base.txt patch.diff > ours.txt" \
  "patch -s -f -o gnu.txt base.txt patch.diff"
uptime
cmp ours.txt new.txt
python3 - times.json <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print("median ratio %.3f (%.3f s against %.3f s)" % (r[0]["median"] / r[1]["median"], r[0]["median"], r[1]["median"]))
PY
for who in ours gnu; do
  if [ $who = ours ]; then set -- "$tool" patch --no-converters base.txt patch.diff; else set -- patch -s -f -o gnu.txt base.txt patch.diff; fi
  /usr/bin/time -v "$@" > /dev/null 2> $who.time
  echo "$who: peak $(awk -F': ' '/Maximum resident/{print $2}' $who.time) KB"
done
