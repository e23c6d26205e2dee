#!/usr/bin/env bash
# Multi-level comparison benchmark: `lcs_diff --levels=lwc` (lines, then
# words, then characters inside every changed block) against
# `git diff --no-index --word-diff=porcelain` on a pair whose middle block of
# 10,000 lines is rewritten (gen_block.py). Times with hyperfine (warm
# cache, 5 runs), peak memory with /usr/bin/time, and checks that both find
# the block and only the block: ours as one line change over its 10,000
# lines, git as removed and added words on those lines only.
#   bench/diff/run_levels_bench.sh [build-dir] [data-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
data=${2:-/tmp/bivane_bench_levels}
tool=$build/tools/lcs_diff
[ -x "$tool" ] || { echo "build lcs_diff first: cmake --build $build --target lcs_diff" >&2; exit 2; }
[ -f "$data/b.txt" ] || python3 "$root/bench/diff/gen_block.py" "$data"
cd "$data"
uptime
/usr/bin/time -f "ours peak %M KB" "$tool" --levels=lwc a.txt b.txt > ours.out 2> ours.mem || true
tail -1 ours.mem
/usr/bin/time -f "git peak %M KB" git diff --no-index --word-diff=porcelain a.txt b.txt > git.out 2> git.mem || true
tail -1 git.mem
# Ours: one line change "200 10000 200 10000" and its inline records.
changes=$(grep -v '^ ' ours.out)
[ "$changes" = "200 10000 200 10000" ] || { echo "ours: unexpected line changes: $(echo "$changes" | head -3)" >&2; exit 1; }
echo "ours: the block as one line change, $(grep -c '^  span' ours.out) inline records," \
  "$(grep '^  span' ours.out | tr ' ' '\n' | grep -c '/') character changes"
# Git: one hunk over the block with its 3 lines of context on either side.
hunks=$(grep '^@@' git.out)
[ "$hunks" = "@@ -198,10006 +198,10006 @@" ] || { echo "git: unexpected hunks: $hunks" >&2; exit 1; }
echo "git: one hunk over the block, $(grep -c '^-' git.out) removed and $(grep -c '^+' git.out) added words (headers included)"
hyperfine -N -i --warmup 1 --runs 5 --export-json levels.json \
  "$tool --levels=lwc a.txt b.txt" "git diff --no-index --word-diff=porcelain a.txt b.txt" 2>&1 | grep -v '^ *$'
python3 - levels.json <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print("median ratio (ours / git): %.2f" % (r[0]["median"] / r[1]["median"]))
PY
uptime
