#!/usr/bin/env bash
# The text document's benchmarks, through tools/text_merge (sources read into
# the document's slots, compared with the document's options, the result
# written as a batch merge writes it):
#  compare  a generated 1 GB pair (20,000,000 source-like lines, about 1%
#           changed in clusters; gen_gigabyte.py) with the default options
#           and with word level off, against `diff a b > /dev/null`;
#  merge3   generated 100,000-line triples (gen_triples.py; each side about
#           1% changed in clusters): one whose sides' clusters overlap in
#           places (conflicts) and one whose do not (clean), against
#           `git merge-file -p`.
# Times with hyperfine (warm cache, RUNS runs, 5 by default; the gigabyte
# runs with GB_RUNS, also 5 by default), peak memory with /usr/bin/time -v.
# Checks: our changed-line counts against diff's (reported); the clean merge's bytes
# equal git's (cmp); the conflict merge has git's number of conflict blocks.
# The data folder is deleted at the end (kept with KEEP_DATA=1, for runs
# under a profiler).
#   bench/diff/run_text_bench.sh [build-dir] [data-dir] [compare|merge3]...
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
data=${2:-/tmp/bivane_bench_text}
shift $(( $# < 2 ? $# : 2 ))
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(compare merge3)
tool=$build/tools/text_merge
[ -x "$tool" ] || { echo "build text_merge first: cmake --build $build --target text_merge" >&2; exit 2; }
command -v hyperfine > /dev/null || { echo "hyperfine is missing (scripts/install-deps)" >&2; exit 2; }
mkdir -p "$data"
[ "${KEEP_DATA:-0}" = 1 ] || trap 'rm -rf "$data"' EXIT
cd "$data"

peak() {  # peak() NAME COMMAND...: runs it once, prints its peak resident set
  /usr/bin/time -v "${@:2}" > /dev/null 2> "$1.time" || true
  echo "$1: peak $(awk -F': ' '/Maximum resident/{print $2}' "$1.time") KB," \
    "$(awk -F': ' '/Elapsed/{print $2}' "$1.time") elapsed"
}
ratio() {  # ratio JSON: the median of every command over the last one's
  python3 - "$1" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
peer = r[-1]["median"]
for x in r[:-1]:
    print("median ratio %.3f (%.3f s against %.3f s): %s" % (x["median"] / peer, x["median"], peer, x["command"]))
PY
}

for part in "${parts[@]}"; do
  case $part in
  compare)
    echo "== compare: 1 GB pair"
    [ -f b.txt ] || python3 "$root/bench/diff/gen_gigabyte.py" . "${LINES_GB:-20000000}"
    ls -l a.txt b.txt
    cat a.txt b.txt > /dev/null
    uptime
    diff a.txt b.txt > diff.out || [ $? = 1 ]
    gnu_deleted=$(grep -c '^<' diff.out || true)
    gnu_inserted=$(grep -c '^>' diff.out || true)
    rm -f diff.out
    for options in "" "--no-word-level"; do
      "$tool" compare $options a.txt b.txt > ours.out || [ $? = 1 ]
      counts=$(tail -1 ours.out)
      # Both are valid scripts, neither always minimal: a difference is
      # reported, not a failure (see bench/NOTES.md).
      if [ "$counts" = "deleted $gnu_deleted inserted $gnu_inserted" ]; then
        echo "ours ${options:-(default options)}: $counts, equal to diff's"
      else
        echo "ours ${options:-(default options)}: $counts; NOT diff's: deleted $gnu_deleted inserted $gnu_inserted"
      fi
    done
    rm -f ours.out
    peak ours "$tool" compare a.txt b.txt
    peak ours_no_words "$tool" compare --no-word-level a.txt b.txt
    peak diff diff a.txt b.txt
    hyperfine -N -i --warmup 1 --runs "${GB_RUNS:-5}" --export-json compare.json --output=null \
      "$tool compare a.txt b.txt" "$tool compare --no-word-level a.txt b.txt" "diff a.txt b.txt" 2>&1 | grep -v '^ *$'
    ratio compare.json
    uptime
    [ "${KEEP_DATA:-0}" = 1 ] || rm -f a.txt b.txt
    ;;
  merge3)
    for kind in clean conflicts; do
      echo "== merge3: 100,000-line triple, $kind"
      mkdir -p $kind
      [ -f $kind/right.txt ] || python3 "$root/bench/diff/gen_triples.py" $kind 100000 $kind
      uptime
      (cd $kind
       git merge-file -p left.txt ancestor.txt right.txt > git.out && git_status=0 || git_status=$?
       "$tool" merge3 --inclusive-merge left.txt ancestor.txt right.txt -o ours.out && ours_status=0 || ours_status=$?
       blocks() { grep -c '^<<<<<<<' "$1" || true; }
       echo "git: exit $git_status, $(blocks git.out) conflict blocks; ours: exit $ours_status, $(blocks ours.out)"
       if [ $kind = clean ]; then
         [ $git_status = 0 ] && [ $ours_status = 0 ] && cmp git.out ours.out \
           && echo "clean merge: our bytes equal git's" || { echo "clean merge: different from git's" >&2; exit 1; }
       else
         [ "$(blocks git.out)" = "$(blocks ours.out)" ] || { echo "conflicts: not git's count" >&2; exit 1; }
       fi
       peak ours "$tool" merge3 left.txt ancestor.txt right.txt
       peak git git merge-file -p left.txt ancestor.txt right.txt
       hyperfine -N -i --warmup 1 --runs "${RUNS:-5}" --export-json merge.json --output=null \
         "$tool merge3 left.txt ancestor.txt right.txt" "git merge-file -p left.txt ancestor.txt right.txt" 2>&1 \
         | grep -v '^ *$'
       ratio merge.json)
    done
    uptime
    ;;
  *) echo "unknown part $part (compare, merge3)" >&2; exit 2 ;;
  esac
done
