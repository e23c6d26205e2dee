#!/usr/bin/env bash
# Batch image comparison benchmark: `bivane -q a.png b.png` (the text
# report of the pixel counts) on the engine benchmark's two 8000 x 6000
# images (noise; the second with a drawn rectangle) against ImageMagick's
# `compare -metric AE -limit thread 1`. Whole processes, hyperfine (warm
# cache, a warm-up and 5 runs); peak memory by GNU time. The changed and
# similar pixels of the report are checked equal to compare's count first.
#   bench/images/run_batch_image_bench.sh [build-dir] [data-dir-parent]
# The build needs the program: cmake --build <build-dir> --target bivane
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
program=$build/bin/bivane
[ -x "$program" ] || { echo "build bivane first: cmake --build $build --target bivane" >&2; exit 2; }
command -v hyperfine > /dev/null || { echo "hyperfine is missing (scripts/install-deps)" >&2; exit 2; }
data=$(mktemp -d "${2:-/tmp}/bivane_bench_batch_images.XXXXXX")
trap 'rm -rf "$data"' EXIT
. "$root/bench/images/bench_images.sh"
a=$data/a.png b=$data/b.png
# Exit 1: the images differ.
report=$("$program" -q "$a" "$b" || true)
line=$(echo "$report" | grep '^Pixels ')
changed=$(echo "$line" | sed -n 's/.*: \([0-9]*\) changed, \([0-9]*\) similar.*/\1/p')
similar=$(echo "$line" | sed -n 's/.*: \([0-9]*\) changed, \([0-9]*\) similar.*/\2/p')
ae=$(compare -precision 16 -metric AE "$a" "$b" null: 2>&1 || true)
[ "$((changed + similar))" = "$ae" ] && echo "count equals compare's ($ae)" || { echo "count differs: $line / $ae"; exit 1; }
for cmd in "$program -q $a $b" "compare -limit thread 1 -metric AE $a $b null:"; do
  /usr/bin/time -f "peak %M KiB: $cmd" sh -c "$cmd > /dev/null 2>&1 || true" 2>&1 | tail -1
done
uptime
hyperfine --warmup 1 --runs 5 -i "$program -q $a $b" "compare -limit thread 1 -metric AE $a $b null:" | cat
