#!/usr/bin/env bash
# Three-way merge benchmark: tools/lcs_diff merge3 against git merge-file -p
# on a generated 1,000,000-line triple (each side 1% changed in clusters,
# some overlapping), both writing the merged text (to files for the checks,
# to /dev/null under hyperfine). Ours runs
# with the text document's default options (lines and words, line ends
# not matched) and, for the byte comparison, with neutral ones (lines
# only, line ends matched). Times with hyperfine (warm cache, 5 runs),
# peak memory with /usr/bin/time; prints whether the two merges agree.
#   bench/diff/run_merge_bench.sh [build-dir] [data-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
data=${2:-/tmp/bivane_bench_merge3}
tool=$build/tools/lcs_diff
[ -x "$tool" ] || { echo "build lcs_diff first: cmake --build $build --target lcs_diff" >&2; exit 2; }
[ -f "$data/right.txt" ] || python3 "$root/bench/diff/gen_triples.py" "$data"
cd "$data"
uptime
ours=("$tool" merge3 --levels=lw ancestor.txt left.txt right.txt)
neutral=("$tool" merge3 --match-line-endings ancestor.txt left.txt right.txt)
git=(git merge-file -p left.txt ancestor.txt right.txt)
for who in ours neutral git; do
  declare -n cmd=$who
  /usr/bin/time -f "$who peak %M KB" "${cmd[@]}" > $who.out 2> $who.mem || true
  tail -1 $who.mem
  echo "$who: $(grep -c '^<<<<<<<' $who.out) conflict blocks, $(wc -l < $who.out) lines"
done
# The neutral merge against git's: equal outside the conflict blocks.
strip() { awk '/^<<<<<<</{skip=1} !skip{print} /^>>>>>>>/{skip=0}' "$1"; }
if cmp -s <(strip neutral.out) <(strip git.out); then
  echo "neutral merge: equal to git's outside the conflict blocks"
else
  echo "neutral merge: differs from git's outside the conflict blocks"
fi
hyperfine -N -i --warmup 1 --runs 5 --export-json merge.json \
  "${ours[*]}" "${neutral[*]}" "${git[*]}" 2>&1 | grep -v '^ *$'
python3 - merge.json <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print("median ratio (ours / git): %.2f, neutral / git: %.2f" % (r[0]["median"] / r[2]["median"],
                                                             r[1]["median"] / r[2]["median"]))
PY
uptime
