#!/usr/bin/env bash
# Line comparison benchmark: tools/lcs_diff against GNU diff on generated
# 1,000,000-line pairs (1% changed in clusters, 50% changed, one side
# shuffled), both writing normal hunks to /dev/null. Times with hyperfine
# (warm cache, 5 runs), peak memory with /usr/bin/time, and checks that
# both outputs are valid scripts: each, applied with patch to the first
# file, rebuilds the second.
#   bench/diff/run_bench.sh [build-dir] [data-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
data=${2:-/tmp/bivane_bench_diff}
tool=$build/tools/lcs_diff
[ -x "$tool" ] || { echo "build lcs_diff first: cmake --build $build --target lcs_diff" >&2; exit 2; }
[ -f "$data/shuffled.txt" ] || python3 "$root/bench/diff/gen_pairs.py" "$data"
cd "$data"
uptime
for pair in one_percent half shuffled; do
  echo "== base.txt against $pair.txt"
  for who in ours gnu; do
    if [ $who = ours ]; then cmd=("$tool" base.txt $pair.txt); else cmd=(diff base.txt $pair.txt); fi
    /usr/bin/time -f "$who peak %M KB" "${cmd[@]}" > $who.out 2> $who.mem || true
    tail -1 $who.mem
    cp base.txt patched.txt
    patch -s patched.txt < $who.out
    cmp -s patched.txt $pair.txt && echo "$who: valid script, $(grep -c '^[<>]' $who.out) lines changed" \
      || { echo "$who: the script does not rebuild $pair.txt" >&2; exit 1; }
  done
  hyperfine -N -i --warmup 1 --runs 5 --export-json $pair.json \
    "$tool base.txt $pair.txt" "diff base.txt $pair.txt" 2>&1 | grep -v '^ *$'
  python3 - "$pair.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print("median ratio (ours / diff): %.2f" % (r[0]["median"] / r[1]["median"]))
PY
done
uptime
