#!/usr/bin/env bash
# Find-and-replace benchmark: mark-all over 50 MB of text (the GNU GPL 3
# of base-files repeated) through the engine as a text pane feeds it
# (bench_doc_text_find), against grep: a literal with match case against
# `grep -o -F`, the same word without case against `grep -o -i -P`, each
# piped into `wc -l`. Whole processes, hyperfine (warm page cache, a
# warm-up and 5 runs); the counts are checked equal to grep's first.
#   bench/documents/run_find_bench.sh [build-dir] [data-dir-parent] [literal] [word]
# The build needs only the program: cmake --build <build-dir> --target bench_doc_text_find
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
tool=$build/bench/bench_doc_text_find
literal=${3:-License}
word=${4:-program}
[ -x "$tool" ] || { echo "build it first: cmake --build $build --target bench_doc_text_find" >&2; exit 2; }
command -v hyperfine > /dev/null || { echo "hyperfine is missing (scripts/install-deps)" >&2; exit 2; }
source=/usr/share/common-licenses/GPL-3
[ -r "$source" ] || { echo "$source is missing (base-files)" >&2; exit 2; }
data=$(mktemp -d "${2:-/tmp}/bivane_bench_find.XXXXXX")
trap 'rm -rf "$data"' EXIT
text=$data/text.txt
while [ ! -s "$text" ] || [ "$(stat -c %s "$text")" -lt $((50 * 1000 * 1000)) ]; do cat "$source" >> "$text"; done
head -c $((50 * 1000 * 1000)) "$text" > "$data/cut" && mv "$data/cut" "$text"
# The checks: the same counts as grep's.
ours=$("$tool" mark "$text" "$literal"); peer=$(grep -o -F "$literal" "$text" | wc -l)
[ "$ours" = "$peer" ] || { echo "literal: $ours matches against grep's $peer" >&2; exit 1; }
echo "literal '$literal': $ours matches, as grep -o -F"
ours=$("$tool" mark "$text" "$word" i); peer=$(grep -o -i -P "$word" "$text" | wc -l)
[ "$ours" = "$peer" ] || { echo "case-insensitive: $ours matches against grep's $peer" >&2; exit 1; }
echo "case-insensitive '$word': $ours matches, as grep -o -i -P"
uptime
hyperfine --warmup 1 --runs 5 \
  "$tool mark $text $literal" \
  "grep -o -F $literal $text | wc -l" \
  "$tool mark $text $word i" \
  "grep -o -i -P $word $text | wc -l" \
  --export-json "$data/find.json" | cat
python3 - "$data/find.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
for name, ours, peer in (("literal, match case", r[0], r[1]), ("case-insensitive", r[2], r[3])):
    print("%s: median ratio %.2f (%.3f s against %.3f s)" % (name, ours["median"] / peer["median"], ours["median"], peer["median"]))
PY
uptime
