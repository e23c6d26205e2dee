#!/usr/bin/env bash
# Generalized LR parser benchmark, whole processes against bison's
# %glr-parser (-O2, YYMAXDEPTH raised) built from the same grammar:
#  1. an even palindrome over {a, b} of LENGTH tokens (S -> a S a | b S b |
#     empty), ours with as many heads as the length (any position may be the
#     middle): `grammar_tables --keep-conflicts --tables-only --glr LENGTH`;
#  2. the ambiguous expressions E -> E plus E | E times E | x on sentences of
#     TOKENS tokens, ours with the scanner's 256 heads; bison resolves the
#     ambiguity with a %merge function (without one it rejects them as
#     ambiguous); its resolution grows exponentially with the operators
#     (15 take seconds), so it runs only up to BISON_MAX_TOKENS (41) tokens.
# Both answers are checked to be "accept" first. hyperfine (warm cache, 3
# warm-ups and RUNS runs, 30 by default: the palindrome's processes take a
# few milliseconds); peak memory by GNU time.
#   bench/compiler/run_glr_bench.sh [build-dir] [LENGTH] [TOKENS...]
# The build needs the tool: cmake --build <build-dir> --target grammar_tables
# (the figures in bench/README.md come from build/bench-static, NOTES.md).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
length=${2:-10000}
shift $(($# > 2 ? 2 : $#))
token_counts=("$@")
[ ${#token_counts[@]} -gt 0 ] || token_counts=(25 1001 10001 100001)
runs=${RUNS:-30}
bison_max_tokens=${BISON_MAX_TOKENS:-41}
tool=$build/tools/grammar_tables
[ -x "$tool" ] || { echo "build grammar_tables first: cmake --build $build --target grammar_tables" >&2; exit 2; }
command -v hyperfine > /dev/null || { echo "hyperfine is missing (scripts/install-deps)" >&2; exit 2; }
data=$(mktemp -d /tmp/bivane_bench_glr.XXXXXX)
trap 'rm -rf "$data"' EXIT

# The peer: words on standard input, "accept" or "reject".
peer_parser() {  # name rules
  cat << EOF
%{
#include <stdio.h>
#include <string.h>
int yylex(void);
static void yyerror(const char* s) { fprintf(stderr, "%s\n", s); }
static int pick(int a, int b) { (void)b; return a; }
#define YYMAXDEPTH 10000000
#define YYSTYPE int
%}
%glr-parser
%token A B X PLUS TIMES
%%
$2
%%
int yylex(void) {
  int c;
  while ((c = getchar()) == ' ' || c == '\n') {}
  if (c == EOF) return 0;
  int first = c;
  while ((c = getchar()) != EOF && c != ' ' && c != '\n') {}
  switch (first) {
    case 'a': return A; case 'b': return B; case 'x': return X; case 'p': return PLUS; case 't': return TIMES;
  }
  return -1;
}
int main(void) { puts(yyparse() == 0 ? "accept" : "reject"); return 0; }
EOF
}

build_peer() {  # name rules
  peer_parser "$@" > "$data/$1.y"
  bison -Wno-conflicts-sr -Wno-conflicts-rr -Wno-other -o "$data/$1.c" "$data/$1.y"
  cc -O2 -w -o "$data/$1" "$data/$1.c"
}

measure() {  # label grammar sentences heads with-peer peer
  local ours=("$tool" --keep-conflicts --tables-only --glr "$4" --check "$3" "$2")
  local answer theirs
  answer=$("${ours[@]}" | tail -1)
  [ "$answer" = accept ] || { echo "$1: ours answers $answer"; exit 1; }
  if [ "$5" != yes ]; then
    echo "$1: bison left out (more than $bison_max_tokens tokens)"
    /usr/bin/time -f "peak %M KiB: ours $1" "${ours[@]}" > /dev/null
    hyperfine --warmup 1 --runs 5 "$(printf '%q ' "${ours[@]}")" | cat
    return
  fi
  theirs=$(timeout 120 "$data/$6" < "$3" 2>&1) || true
  [ "$theirs" = accept ] || { echo "$1: bison answers $theirs"; exit 1; }
  /usr/bin/time -f "peak %M KiB: ours $1" "${ours[@]}" > /dev/null
  /usr/bin/time -f "peak %M KiB: bison $1" "$data/$6" < "$3" > /dev/null
  uptime
  hyperfine --warmup 3 --runs "$runs" "$(printf '%q ' "${ours[@]}")" "$(printf '%q ' "$data/$6") < $(printf '%q' "$3")" | cat
}

# 1. Palindromes.
printf '%%token a b\n%%%%\nS : a S a | b S b | ;\n' > "$data/ours_palindromes.y"
build_peer palindromes "S : A S A | B S B | %empty ;"
python3 - "$length" > "$data/palindrome.txt" << 'EOF'
import random, sys
random.seed(27102)
half = [random.choice("ab") for _ in range(int(sys.argv[1]) // 2)]
print(" ".join(half + half[::-1]))
EOF
measure "palindrome of $length" "$data/ours_palindromes.y" "$data/palindrome.txt" "$length" yes palindromes

# 2. Ambiguous expressions.
printf '%%token x plus times\n%%%%\nE : E plus E | E times E | x ;\n' > "$data/ours_expressions.y"
build_peer expressions "E : E PLUS E %merge <pick> | E TIMES E %merge <pick> | X %merge <pick> ;"
for tokens in "${token_counts[@]}"; do
  python3 - "$tokens" > "$data/expression.txt" << 'EOF'
import random, sys
random.seed(27106)
n = int(sys.argv[1]) // 2
print(" ".join(["x"] + [w for _ in range(n) for w in (random.choice(["plus", "times"]), "x")]))
EOF
  with_peer=no
  [ "$tokens" -le "$bison_max_tokens" ] && with_peer=yes
  measure "expression of $tokens tokens" "$data/ours_expressions.y" "$data/expression.txt" 256 $with_peer expressions
done
