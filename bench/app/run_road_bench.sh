#!/usr/bin/env bash
# The program's patch of a pair as a user runs it, whole processes:
# `bivane -q -u A B -O P` against GNU `diff -u A B` and
# `git diff --no-index --histogram A B` on generated 1,000,000-line pairs
# (gen_road_pairs.py, about 49 MB a side): 1% of the lines changed, half of
# them changed, and the second file the first shuffled; then the start-up,
# a three-line merge `bivane -q BASE LEFT RIGHT -o OUT`, against
# `git merge-file -p`, `diff3 -m` and `/bin/true` (the machine's floor),
# with perf stat's task-clock and page faults. Every patch is checked: GNU
# patch rebuilds B from it (cmp). OLD=<build-dir> adds that build's program to
# every run, and its patches must equal ours byte for byte (a change of
# speed must not change the edit script). Times with hyperfine (warm cache,
# RUNS runs, 5 by default), peak resident memory with /usr/bin/time -v, the
# load with uptime. The program runs without a display, with HOME and the
# XDG folders in the data folder.
#   bench/app/run_road_bench.sh [build-dir] [data-dir] [one_percent|half|shuffled|startup]...
# The build: cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
#   -DBIVANE_BENCH=ON -DBIVANE_TESTS=OFF && cmake --build build/bench --target bivane
# LINES sets the pairs' length; the data folder is deleted at the end
# unless KEEP_DATA=1.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
data=${2:-/tmp/bivane_bench_road}
shift $(( $# > 2 ? 2 : $# ))
program=$build/bin/bivane
[ -x "$program" ] || { echo "build bivane first: cmake --build $build --target bivane" >&2; exit 2; }
old=
[ -n "${OLD:-}" ] && old=$(cd "$OLD" && pwd)/bin/bivane
for tool in hyperfine git diff diff3 patch /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "$tool is missing (scripts/install-deps)" >&2; exit 2; }
done
mkdir -p "$data"
data=$(cd "$data" && pwd)
[ "${KEEP_DATA:-0}" = 1 ] || trap 'rm -rf "$data"' EXIT
unset DISPLAY WAYLAND_DISPLAY
export HOME=$data/home XDG_CONFIG_HOME=$data/home/config XDG_DATA_HOME=$data/home/data
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
runs=${RUNS:-5}
pairs=("$@")
[ ${#pairs[@]} -gt 0 ] || pairs=(one_percent half shuffled startup)

peak() {  # peak NAME COMMAND...: runs it once, prints its peak resident set
  /usr/bin/time -v "${@:2}" > /dev/null 2> "$data/$1.time" || true
  echo "$1: peak $(awk -F': ' '/Maximum resident/{print $2}' "$data/$1.time") KB"
}
ratios() {  # ratios JSON: each command's median and its ratio to the second command's
  python3 - "$1" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
peer = r[1]["median"]
for x in r:
    print("median %.4f s (user %.3f s, system %.3f s), %.3f of the peer's: %s"
          % (x["median"], x["user"], x["system"], x["median"] / peer, x["command"]))
PY
}

echo "bivane: $program${old:+, old: $old}"
git --version
diff --version | head -1
uptime
cd "$data"
[ -f shuffled.txt ] || python3 "$root/bench/app/gen_road_pairs.py" . "${LINES:-1000000}"
for pair in "${pairs[@]}"; do
  [ "$pair" = startup ] && continue
  echo "== base.txt against $pair.txt"
  cat base.txt "$pair.txt" > /dev/null
  "$program" -q -u base.txt "$pair.txt" -O ours.diff || [ $? = 1 ]
  patch -s -f -o rebuilt.txt base.txt ours.diff && cmp rebuilt.txt "$pair.txt" \
    && echo "ours: GNU patch rebuilds $pair.txt ($(grep -c '^[-+][^-+]' ours.diff || true) lines changed)" \
    || { echo "ours: the patch does not rebuild $pair.txt" >&2; exit 1; }
  diff -u base.txt "$pair.txt" > gnu.diff || [ $? = 1 ]
  echo "GNU diff: $(grep -c '^[-+][^-+]' gnu.diff || true) lines changed"
  commands=("$program -q -u base.txt $pair.txt -O ours.diff" "diff -u base.txt $pair.txt"
            "git diff --no-index --histogram base.txt $pair.txt")
  if [ -n "$old" ]; then
    "$old" -q -u base.txt "$pair.txt" -O old.diff || [ $? = 1 ]
    cmp old.diff ours.diff && echo "old: the same patch, byte for byte" \
      || { echo "old: another patch" >&2; exit 1; }
    commands+=("$old -q -u base.txt $pair.txt -O old.diff")
  fi
  peak ours "$program" -q -u base.txt "$pair.txt" -O ours.diff
  peak gnu diff -u base.txt "$pair.txt"
  peak git git diff --no-index --histogram base.txt "$pair.txt"
  [ -z "$old" ] || peak old "$old" -q -u base.txt "$pair.txt" -O old.diff
  uptime
  hyperfine -N -i --warmup 1 --runs "$runs" --export-json "$pair.json" --output=null "${commands[@]}" 2>&1 \
    | grep -v '^ *$'
  ratios "$pair.json"
  uptime
done
for pair in "${pairs[@]}"; do
  [ "$pair" = startup ] || continue
  echo "== start-up: three-line merge"
  mkdir -p small
  cd small
  printf 'one\ntwo\nthree\n' > ancestor.txt
  printf 'ONE\ntwo\nthree\n' > left.txt
  printf 'one\ntwo\nTHREE\n' > right.txt
  "$program" -q ancestor.txt left.txt right.txt -o ours.out
  git merge-file -p left.txt ancestor.txt right.txt > git.out
  cmp ours.out git.out && echo "start-up: our bytes equal git's" || { echo "start-up: the merge differs" >&2; exit 1; }
  commands=("$program -q ancestor.txt left.txt right.txt -o ours.out" "git merge-file -p left.txt ancestor.txt right.txt"
            "diff3 -m left.txt ancestor.txt right.txt" "/bin/true")
  [ -z "$old" ] || commands+=("$old -q ancestor.txt left.txt right.txt -o old.out")
  peak ours "$program" -q ancestor.txt left.txt right.txt -o ours.out
  uptime
  hyperfine -N -i --warmup 3 --runs "${STARTUP_RUNS:-30}" --export-json ../startup.json --output=null "${commands[@]}" \
    2>&1 | grep -v '^ *$'
  ratios ../startup.json
  # CPU time and page faults, which a busy machine inflates less than the
  # wall time (perf stat, when perf is installed).
  if command -v perf > /dev/null; then
    for command in "$program -q ancestor.txt left.txt right.txt -o ours.out" "$program --version" /bin/true; do
      perf stat -r "${STARTUP_RUNS:-30}" $command 2>&1 > /dev/null \
        | awk -v c="$command" '/task-clock/{t=$1} /page-faults/{f=$1} END{print "task-clock " t " ms, " f " page faults: " c}'
    done
  fi
  uptime
  cd ..
done
