#!/usr/bin/env bash
# Image comparison benchmark: two 8000 x 6000 images (noise; the second with
# a drawn rectangle), as PNG and as PPM, compared by tools/image_compare
# (style 2, counters and PSNR, thresholds 0 and 0) against ImageMagick's
# compare -metric AE and -metric PSNR, at -limit thread 1 and at its
# default. Whole processes, hyperfine (warm cache, a warm-up and 5 runs);
# peak memory by GNU time. The counts and PSNR are checked equal to
# compare's first. Prints the comparison's own Mpixel/s (image_compare's
# "time" line: reading and writing left out).
#   bench/images/run_image_compare_bench.sh [build-dir] [data-dir-parent]
# The build needs only the tool: cmake --build <build-dir> --target image_compare
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
tool=$build/tools/image_compare
[ -x "$tool" ] || { echo "build image_compare first: cmake --build $build --target image_compare" >&2; exit 2; }
command -v hyperfine > /dev/null || { echo "hyperfine is missing (scripts/install-deps)" >&2; exit 2; }
data=$(mktemp -d "${2:-/tmp}/bivane_bench_images.XXXXXX")
trap 'rm -rf "$data"' EXIT
. "$root/bench/images/bench_images.sh"
convert "$data/a.png" "$data/a.ppm"
convert "$data/b.png" "$data/b.ppm"
for ext in png ppm; do
  a=$data/a.$ext b=$data/b.$ext
  ours=$("$tool" --psnr "$a" "$b" 2 0 0)
  ae=$(compare -precision 16 -metric AE "$a" "$b" null: 2>&1 || true)
  psnr=$(compare -metric PSNR "$a" "$b" null: 2>&1 || true)
  echo "$ours" | grep -qx "different $ae" && echo "$ext: count equals compare's ($ae)" || { echo "$ext: count differs: $ours / $ae"; exit 1; }
  echo "$ours" | grep -qx "psnr $psnr" && echo "$ext: PSNR equals compare's ($psnr)" || { echo "$ext: PSNR differs: $ours / $psnr"; exit 1; }
  secs=$(echo "$ours" | sed -n 's/^time //p')
  python3 -c "print('$ext: comparison alone %.1f Mpixel/s' % (48.0 / $secs))"
  for cmd in "$tool --psnr $a $b 2 0 0" "compare -limit thread 1 -metric AE $a $b null:" \
             "compare -limit thread 1 -metric PSNR $a $b null:" "compare -metric AE $a $b null:"; do
    /usr/bin/time -f "$ext peak %M KiB: $cmd" sh -c "$cmd > /dev/null 2>&1 || true" 2>&1 | tail -1
  done
  uptime
  hyperfine --warmup 1 --runs 5 -i \
    "$tool --psnr $a $b 2 0 0" \
    "compare -limit thread 1 -metric AE $a $b null:" \
    "compare -limit thread 1 -metric PSNR $a $b null:" \
    "compare -metric AE $a $b null:" \
    "compare -metric PSNR $a $b null:" | cat
done
