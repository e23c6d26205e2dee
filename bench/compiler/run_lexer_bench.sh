#!/usr/bin/env bash
# Multi-state lexer benchmark: tools/lex_file (the built-in C-like lexer: a
# matcher state for block comments, string states, raw strings) cutting
# 200 MB of concatenated system headers (ISO-8859-1) against the same lexer
# written with flex start conditions (tests/compiler/data/c_states.l,
# cc -O2), as whole processes (hyperfine, warm cache; peak memory with
# /usr/bin/time, the median of 5 runs), the token streams compared; then
# lex_file with the token renamer on (-m, its marks not printed: -q). The
# timed runs load the lexer's tables from a file that lex_file -w wrote
# (-t), as a program reads compiled descriptions; the peak memory of a run
# that generates them at start is recorded too. The build is the tree over
# a static wxBase (bench/NOTES.md, "The runner over a static wxBase"; link
# it in order first: bench/script/order_startup.sh build/bench-static).
#   bench/compiler/run_lexer_bench.sh [build-dir] [data-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench-static}
data=${2:-/tmp/bivane_bench_lexer}
ours=$build/tools/lex_file
[ -x "$ours" ] || { echo "build lex_file first: cmake --build $build --target lex_file" >&2; exit 2; }
mkdir -p "$data"
cd "$data"
flex -o c.c "$root/tests/compiler/data/c_states.l" && cc -O2 -o cflex c.c
. "$root/bench/compiler/headers_input.sh"
uptime
"$ours" -w tables.bin
"$ours" -t tables.bin input.h > ours.out
./cflex < input.h > flex.out
cmp ours.out flex.out && echo "lex_file and flex: the same $(wc -l < ours.out) tokens"
rm -f ours.out flex.out
# The median of five runs' peak resident memory: label, standard input,
# command.
peak() {
  local label=$1 input=$2
  shift 2
  for _ in 1 2 3 4 5; do /usr/bin/time -f %M -o peak.txt "$@" < "$input" > /dev/null; cat peak.txt; done |
    sort -n | sed -n 3p | sed "s/^/$label peak (KB): /"
}
peak "ours, tables loaded" /dev/null "$ours" -t tables.bin input.h
peak "ours with the renamer, tables loaded" /dev/null "$ours" -q -m -t tables.bin input.h
peak "ours, tables generated at start" /dev/null "$ours" input.h
peak "flex" input.h ./cflex
hyperfine --warmup 1 --runs 5 --export-json lexer.json "$ours -t tables.bin input.h > /dev/null" \
  "./cflex < input.h > /dev/null" "$ours -q -m -t tables.bin input.h" 2>&1 | grep -E 'Benchmark|Time'
python3 - lexer.json <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print("lex_file / flex: %.2f" % (r[0]["median"] / r[1]["median"]))
print("lex_file with the renamer / flex: %.2f" % (r[2]["median"] / r[1]["median"]))
PY
uptime
