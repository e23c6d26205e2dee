#!/usr/bin/env bash
# NFA matcher benchmark: tools/nfa_match (the toolkit's thread-list NFA)
# against PCRE2 (interpreter, match and depth limits raised), Boost.Regex
# and RE2, as whole processes on the same files (hyperfine, warm cache, 5
# runs; peak memory with /usr/bin/time); the outputs must agree.
#  1. (?:a?){n}a{n} on a^n from n = 20: the backtracking peers may take
#     exponential time; a peer whose run passes 20 s (or that gives up with
#     its limit or complexity error) ends its series there.
#  2. 50 token-like patterns (token_patterns.txt), each matched anchored at
#     the start of every line of 10 MB of ASCII header lines.
#   bench/compiler/run_nfa_bench.sh [build-dir] [data-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
data=${2:-/tmp/bivane_bench_nfa}
ours=$build/tools/nfa_match
[ -x "$ours" ] || { echo "build nfa_match first: cmake --build $build --target nfa_match" >&2; exit 2; }
mkdir -p "$data"
peers=$data/peers
g++ -O2 -std=c++20 -o "$peers" "$root/bench/compiler/peers.cpp" $(pkg-config --cflags --libs libpcre2-8 re2) -lboost_regex
cd "$data"
uptime
ended=" "
for n in ${NFA_BENCH_SIZES:-20 22 24 26 28 30 40 100 1000}; do
  python3 -c "print('a' * $n)" > a$n.txt
  pattern="(?:a?){$n}a{$n}"
  "$ours" -p "$pattern" < a$n.txt > ours.out
  /usr/bin/time -f "ours n=$n peak %M KB" "$ours" -p "$pattern" < a$n.txt > /dev/null
  cmds=("$ours -p '$pattern' < a$n.txt")
  for peer in pcre2 boost; do
    case "$ended" in *" $peer "*) continue ;; esac
    start=$(date +%s.%N)
    if ! timeout 20 "$peers" anchored $peer "$pattern" < a$n.txt > $peer.out; then
      echo "$peer ends its series at n=$n ($(head -c 40 $peer.out || true))"
      ended="$ended$peer "
      continue
    fi
    cmp -s ours.out $peer.out || { echo "n=$n: $peer answers otherwise" >&2; exit 1; }
    /usr/bin/time -f "$peer n=$n peak %M KB" "$peers" anchored $peer "$pattern" < a$n.txt > /dev/null
    cmds+=("$peers anchored $peer '$pattern' < a$n.txt")
  done
  hyperfine -i --warmup 1 --runs 5 --export-json a$n.json "${cmds[@]}" 2>&1 | grep -E 'Benchmark|Time'
  python3 - a$n.json <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
for peer in r[1:]:
    print("n ratio (ours / %s): %.2f" % (peer["command"].split()[2], r[0]["median"] / peer["median"]))
PY
done

# Token-like patterns over 10 MB of ASCII lines.
if [ ! -f lines.txt ]; then
  (find /usr/include -name '*.h' -print0 | sort -z | xargs -0 cat 2>/dev/null |
    LC_ALL=C grep -a -v $'[\x80-\xff\r]' | head -c 10000000 > lines.txt) || true
fi
while IFS= read -r p; do
  "$ours" -p "$p" < lines.txt > ours.out
  for peer in pcre2 re2; do
    "$peers" anchored $peer "$p" < lines.txt > $peer.out
    cmp -s ours.out $peer.out || { echo "pattern $p: $peer answers otherwise" >&2; exit 1; }
  done
done < "$root/bench/compiler/token_patterns.txt"
echo "all 50 patterns agree"
for who in ours pcre2 re2; do
  if [ $who = ours ]; then run="\"$ours\" -p \"\$p\""; else run="\"$peers\" anchored $who \"\$p\""; fi
  printf 'while IFS= read -r p; do %s < lines.txt > /dev/null; done < "%s"\n' "$run" "$root/bench/compiler/token_patterns.txt" > $who.sh
done
hyperfine --warmup 1 --runs 3 --export-json tokens.json "bash ours.sh" "bash pcre2.sh" "bash re2.sh" 2>&1 | grep -E 'Benchmark|Time'
python3 - tokens.json <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
for peer in r[1:]:
    print("50 patterns ratio (ours / %s): %.2f" % (peer["command"].split()[1], r[0]["median"] / peer["median"]))
PY
/usr/bin/time -f "ours peak %M KB" "$ours" -p '[A-Za-z_][A-Za-z0-9_]*' < lines.txt > /dev/null
/usr/bin/time -f "pcre2 peak %M KB" "$peers" anchored pcre2 '[A-Za-z_][A-Za-z0-9_]*' < lines.txt > /dev/null
/usr/bin/time -f "re2 peak %M KB" "$peers" anchored re2 '[A-Za-z_][A-Za-z0-9_]*' < lines.txt > /dev/null
uptime
