#!/usr/bin/env bash
# Parse-table generation benchmark: a generated grammar of about 300 rules
# without precedence (bench/compiler/make_grammar.py) through
# `grammar_tables --tables-only` against bison generating its parser from the
# same grammar, LALR(1) and canonical LR(1). Whole processes, hyperfine (warm
# cache, a warm-up and 5 runs); peak memory by GNU time. The conflict counts
# are checked equal to bison's first.
#   bench/compiler/run_grammar_tables_bench.sh [build-dir] [rules]
# The build needs the tool: cmake --build <build-dir> --target grammar_tables
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
rules=${2:-300}
tool=$build/tools/grammar_tables
[ -x "$tool" ] || { echo "build grammar_tables first: cmake --build $build --target grammar_tables" >&2; exit 2; }
command -v hyperfine > /dev/null || { echo "hyperfine is missing (scripts/install-deps)" >&2; exit 2; }
data=$(mktemp -d /tmp/bivane_bench_grammar.XXXXXX)
trap 'rm -rf "$data"' EXIT
python3 "$root/bench/compiler/make_grammar.py" "$rules" 1 > "$data/g.y"
for mode in lalr canonical; do
  ours=("$tool" --tables-only "$data/g.y")
  peer=(bison -o "$data/g.c" "$data/g.y")
  if [ $mode = canonical ]; then
    ours=("$tool" --tables-only --lr1 "$data/g.y")
    peer=(bison -Dlr.type=canonical-lr -o "$data/g.c" "$data/g.y")
  fi
  conflicts=$("${ours[@]}" | sed -n 's/.*conflicts \([0-9]*\).*/\1/p')
  theirs=$("${peer[@]}" 2>&1 | sed -n 's/.* \([0-9]*\) \(shift\|reduce\)\/reduce conflicts.*/\1/p' | paste -sd+ | bc)
  [ "$conflicts" = "${theirs:-0}" ] && echo "$mode: $conflicts conflicts, as bison" ||
    { echo "$mode: conflicts differ: $conflicts / $theirs"; exit 1; }
  /usr/bin/time -f "peak %M KiB: ours $mode" "${ours[@]}" > /dev/null
  /usr/bin/time -f "peak %M KiB: bison $mode" "${peer[@]}" 2> /dev/null > /dev/null || true
  /usr/bin/time -f "peak %M KiB: bison $mode" sh -c "$(printf '%q ' "${peer[@]}") 2>/dev/null" 2>&1 | tail -1
  uptime
  hyperfine --warmup 1 --runs 5 "$(printf '%q ' "${ours[@]}")" "$(printf '%q ' "${peer[@]}") 2>/dev/null" | cat
done
