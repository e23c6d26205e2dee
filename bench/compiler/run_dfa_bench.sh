#!/usr/bin/env bash
# DFA benchmark: generation of the C token rules (tests/compiler/data:
# identifiers, keywords, numbers, strings, character constants, comments,
# operators, white space, one catch-all byte) by tools/dfa_lex -g against
# flex generating its scanner; then tools/dfa_lex cutting 200 MB of
# concatenated system headers into tokens against that flex scanner (-O2),
# as whole processes (hyperfine, warm cache; peak memory with
# /usr/bin/time), the token streams compared. re2c's scanner and one RE2
# over the rules' alternation (longest match) are timed beside them.
#   bench/compiler/run_dfa_bench.sh [build-dir] [data-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
data=${2:-/tmp/bivane_bench_dfa}
ours=$build/tools/dfa_lex
[ -x "$ours" ] || { echo "build dfa_lex first: cmake --build $build --target dfa_lex" >&2; exit 2; }
mkdir -p "$data"
cd "$data"
cp "$root/tests/compiler/data/c_rules.txt" rules.txt
python3 - <<'PY'
rules = [l.split(' ', 1) for l in open('rules.txt').read().splitlines() if l and not l.startswith('#')]
out = ['%option noyywrap 8bit nounput noinput', '%{', '#include <stdio.h>', 'static long offset = 0;', '%}', '%%']
for v, r in rules:
    out.append('%s { printf("%%ld %%d %s\\n", offset, (int)yyleng); offset += yyleng; }' % (r, v))
out += ['%%', 'int main(void) { yylex(); return 0; }']
open('c.l', 'w').write('\n'.join(out) + '\n')
PY
flex -o c.c c.l && cc -O2 -o cflex c.c
if command -v re2c > /dev/null; then
  re2c -o cre.c "$root/tests/compiler/data/c_rules.re" && cc -O2 -o cre cre.c
fi
g++ -O2 -std=c++20 -o peers "$root/bench/compiler/peers.cpp" $(pkg-config --cflags --libs libpcre2-8 re2) -lboost_regex
if [ ! -f input.h ]; then
  (find /usr/include -name '*.h' -print0 | sort -z | xargs -0 cat 2>/dev/null > one.h) || true
  : > input.h
  while [ "$(stat -c %s input.h)" -lt 200000000 ]; do cat one.h >> input.h; done
  head -c 200000000 input.h > cut.h && mv cut.h input.h && rm one.h
fi
uptime
echo "== generation"
"$ours" -g rules.txt
/usr/bin/time -f "ours generation peak %M KB" "$ours" -g rules.txt > /dev/null
/usr/bin/time -f "flex generation peak %M KB" flex -o /dev/null c.l
hyperfine -N --warmup 2 --runs 10 --export-json gen.json "$ours -g rules.txt" "flex -o /dev/null c.l" 2>&1 |
  grep -E 'Benchmark|Time'
echo "== scan of 200 MB"
"$ours" rules.txt input.h > ours.out
./cflex < input.h > flex.out
cmp ours.out flex.out && echo "dfa_lex and flex: the same $(wc -l < ours.out) tokens"
if [ -x cre ]; then ./cre < input.h > re2c.out && cmp ours.out re2c.out && echo "re2c: the same tokens"; fi
./peers lex-re2 rules.txt < input.h > re2.out || echo "RE2 stopped early"
cmp ours.out re2.out && echo "RE2: the same tokens"
/usr/bin/time -f "ours scan peak %M KB" "$ours" rules.txt input.h > /dev/null
/usr/bin/time -f "flex scan peak %M KB" ./cflex < input.h > /dev/null
cmds=("$ours rules.txt input.h > /dev/null" "./cflex < input.h > /dev/null")
if [ -x cre ]; then cmds+=("./cre < input.h > /dev/null"); fi
cmds+=("./peers lex-re2 rules.txt < input.h > /dev/null")
hyperfine --warmup 1 --runs 5 --export-json scan.json "${cmds[@]}" 2>&1 | grep -E 'Benchmark|Time'
python3 - gen.json scan.json <<'PY'
import json, sys
for f in sys.argv[1:]:
    r = json.load(open(f))["results"]
    for peer in r[1:]:
        print("%s ratio (ours / %s): %.2f" % (f[:-5], peer["command"].split()[0], r[0]["median"] / peer["median"]))
PY
uptime
