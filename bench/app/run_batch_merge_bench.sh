#!/usr/bin/env bash
# The program's headless three-way merge, whole processes, as a version
# control tool runs it: `bivane -q BASE LEFT RIGHT -o OUT` against
# `git merge-file -p LEFT BASE RIGHT` and `diff3 -m LEFT BASE RIGHT` on
# generated 100,000-line triples (gen_triples.py: each side about 1% of the
# lines changed in clusters of 1 to 9):
#  clean      the right's clusters keep away from the left's: all three exit
#             0 and their outputs must be equal byte for byte (cmp);
#  conflicts  a fifth of the right's clusters at the left's places: all
#             exit 1; ours leaves OUT alone, and with --yes inclusive-merge
#             writes git's and diff3's number of conflict blocks and diff3's
#             text outside them (checked; git's blocks are narrower: the
#             lines it leaves outside ours are counted);
#  start-up   a three-line triple with one change a side, clean.
# Times with hyperfine (warm cache, RUNS runs, 5 by default), peak resident
# memory with /usr/bin/time -v, the machine's load with uptime. The program
# runs without a display, with HOME and the XDG folders in the data folder.
#   bench/app/run_batch_merge_bench.sh [build-dir] [data-dir]
# The build: cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
#   -DBIVANE_BENCH=ON -DBIVANE_TESTS=OFF && cmake --build build/bench --target bivane
# LINES sets the triples' length; the data folder is deleted at the end
# unless KEEP_DATA=1.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
data=${2:-/tmp/bivane_bench_batch_merge}
program=$build/bin/bivane
[ -x "$program" ] || { echo "build bivane first: cmake --build $build --target bivane" >&2; exit 2; }
for tool in hyperfine git diff3 /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "$tool is missing (scripts/install-deps)" >&2; exit 2; }
done
mkdir -p "$data"
data=$(cd "$data" && pwd)
[ "${KEEP_DATA:-0}" = 1 ] || trap 'rm -rf "$data"' EXIT
unset DISPLAY WAYLAND_DISPLAY
export HOME=$data/home XDG_CONFIG_HOME=$data/home/config XDG_DATA_HOME=$data/home/data
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
runs=${RUNS:-5}
lines=${LINES:-100000}

status_of() {  # status_of OUTPUT COMMAND...: its exit status, whatever it is; its output into OUTPUT
  "${@:2}" > "$1" && echo 0 || echo $?
}
peak() {  # peak NAME COMMAND...: runs it once, prints its peak resident set
  /usr/bin/time -v "${@:2}" > /dev/null 2> "$data/$1.time" || true
  echo "$1: peak $(awk -F': ' '/Maximum resident/{print $2}' "$data/$1.time") KB"
}
ratios() {  # ratios JSON: each command's median and its ratio to git's (the second)
  python3 - "$1" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
git = r[1]["median"]
for x in r:
    print("median %.4f s, %.3f of git merge-file's: %s" % (x["median"], x["median"] / git, x["command"]))
PY
}
blocks() { grep -c '^<<<<<<<' "$1" || true; }
# The text outside the conflict blocks (from a "<<<<<<<" line to the next
# ">>>>>>>" line).
outside() { awk '/^<<<<<<</{skip=1} !skip{print} /^>>>>>>>/{skip=0}' "$1"; }
# The three commands, timed in the same run: ours, git's, diff3's.
timed() {  # timed NAME: in the current folder
  hyperfine -N -i --warmup 1 --runs "$runs" --export-json "$data/$1.json" --output=null \
    "$program -q ancestor.txt left.txt right.txt -o ours.out" \
    "git merge-file -p left.txt ancestor.txt right.txt" \
    "diff3 -m left.txt ancestor.txt right.txt" 2>&1 | grep -v '^ *$'
  ratios "$data/$1.json"
}

echo "bivane: $program"
git --version
diff3 --version | head -1
uptime

for kind in clean conflicts; do
  echo "== $kind: $lines-line triple"
  mkdir -p "$data/$kind"
  cd "$data/$kind"
  [ -f right.txt ] || python3 "$root/bench/diff/gen_triples.py" . "$lines" $kind
  cat ancestor.txt left.txt right.txt > /dev/null
  rm -f ours.out
  git_status=$(status_of git.out git merge-file -p left.txt ancestor.txt right.txt)
  diff3_status=$(status_of diff3.out diff3 -m left.txt ancestor.txt right.txt)
  ours_status=$(status_of /dev/null "$program" -q ancestor.txt left.txt right.txt -o ours.out)
  echo "exit codes: ours $ours_status, git $git_status, diff3 $diff3_status"
  if [ $kind = clean ]; then
    [ "$ours_status" = 0 ] && [ "$git_status" = 0 ] && [ "$diff3_status" = 0 ] \
      || { echo "clean: a merge did not end clean" >&2; exit 1; }
    cmp ours.out git.out && cmp ours.out diff3.out && echo "clean: our bytes equal git's and diff3's" \
      || { echo "clean: outputs differ" >&2; exit 1; }
  else
    [ "$ours_status" = 1 ] && [ "$git_status" -ge 1 ] && [ "$diff3_status" = 1 ] \
      || { echo "conflicts: unexpected exit codes" >&2; exit 1; }
    [ ! -e ours.out ] || { echo "conflicts: the quiet merge wrote its target" >&2; exit 1; }
    marked_status=$(status_of /dev/null "$program" -q --yes inclusive-merge ancestor.txt left.txt right.txt -o marked.out)
    echo "with --yes inclusive-merge: exit $marked_status, $(blocks marked.out) conflict blocks;" \
      "git $(blocks git.out), diff3 $(blocks diff3.out)"
    [ "$marked_status" = 1 ] && [ "$(blocks marked.out)" = "$(blocks git.out)" ] && [ "$(blocks marked.out)" = "$(blocks diff3.out)" ] \
      || { echo "conflicts: not git's and diff3's number of blocks" >&2; exit 1; }
    # diff3 -m marks the same regions; git merge-file shrinks each conflict
    # to its differing lines (its zealous level), so the lines it takes out
    # of our blocks are counted, not failed.
    cmp <(outside marked.out) <(outside diff3.out) && echo "conflicts: our text outside the blocks equals diff3's" \
      || { echo "conflicts: text outside the blocks differs from diff3's" >&2; exit 1; }
    echo "conflicts: lines outside git's blocks that are inside ours:" \
      "$(diff <(outside marked.out) <(outside git.out) | grep -c '^>' || true)"
  fi
  peak ours "$program" -q ancestor.txt left.txt right.txt -o ours.out
  peak git git merge-file -p left.txt ancestor.txt right.txt
  peak diff3 diff3 -m left.txt ancestor.txt right.txt
  timed $kind
  uptime
done

echo "== start-up: three-line triple"
mkdir -p "$data/small"
cd "$data/small"
printf 'one\ntwo\nthree\n' > ancestor.txt
printf 'ONE\ntwo\nthree\n' > left.txt
printf 'one\ntwo\nTHREE\n' > right.txt
ours_status=$(status_of /dev/null "$program" -q ancestor.txt left.txt right.txt -o ours.out)
git merge-file -p left.txt ancestor.txt right.txt > git.out
[ "$ours_status" = 0 ] && cmp ours.out git.out && echo "start-up: our bytes equal git's" \
  || { echo "start-up: the small merge differs" >&2; exit 1; }
peak ours "$program" -q ancestor.txt left.txt right.txt -o ours.out
peak git git merge-file -p left.txt ancestor.txt right.txt
runs=${STARTUP_RUNS:-20} timed small
uptime
