#!/usr/bin/env bash
# Multi-state lexer benchmark: tools/lex_file (the built-in C-like lexer: a
# matcher state for block comments, string states, raw strings) cutting
# 200 MB of concatenated system headers (ISO-8859-1) against the same lexer
# written with flex start conditions (tests/compiler/data/c_states.l,
# cc -O2), as whole processes (hyperfine, warm cache; peak memory with
# /usr/bin/time), the token streams compared; then lex_file with the token
# renamer on (-m, its marks not printed: -q).
#   bench/compiler/run_lexer_bench.sh [build-dir] [data-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
data=${2:-/tmp/bivane_bench_lexer}
ours=$build/tools/lex_file
[ -x "$ours" ] || { echo "build lex_file first: cmake --build $build --target lex_file" >&2; exit 2; }
mkdir -p "$data"
cd "$data"
flex -o c.c "$root/tests/compiler/data/c_states.l" && cc -O2 -o cflex c.c
if [ ! -f input.h ]; then
  (find /usr/include -name '*.h' -print0 | sort -z | xargs -0 cat 2>/dev/null > one.h) || true
  : > input.h
  # Whole copies (a cut could end inside a comment): a little over 200 MB.
  while [ "$(stat -c %s input.h)" -lt 200000000 ]; do cat one.h >> input.h; done
  rm one.h
fi
uptime
"$ours" input.h > ours.out
./cflex < input.h > flex.out
cmp ours.out flex.out && echo "lex_file and flex: the same $(wc -l < ours.out) tokens"
rm -f ours.out flex.out
/usr/bin/time -f "ours peak %M KB" "$ours" input.h > /dev/null
/usr/bin/time -f "ours with the renamer peak %M KB" "$ours" -q -m input.h > /dev/null
/usr/bin/time -f "flex peak %M KB" ./cflex < input.h > /dev/null
hyperfine --warmup 1 --runs 5 --export-json lexer.json "$ours input.h > /dev/null" "./cflex < input.h > /dev/null" \
  "$ours -q -m input.h" 2>&1 | grep -E 'Benchmark|Time'
python3 - lexer.json <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print("lex_file / flex: %.2f" % (r[0]["median"] / r[1]["median"]))
print("lex_file with the renamer / flex: %.2f" % (r[2]["median"] / r[1]["median"]))
PY
uptime
