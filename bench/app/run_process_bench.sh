#!/usr/bin/env bash
# External process benchmark: 64 MiB held in memory written through `cat`
# by the redirected process holder, its output held in memory and checked
# equal (bench_app_process cat 64), against `cat < in > out` on files of the
# same bytes. Whole processes, hyperfine (warm page cache, 5 runs); peak RSS
# of ours (GNU time) against the 128 MiB it holds (input and output).
#   bench/app/run_process_bench.sh [build-dir]
# The build needs only the benchmark: cmake --build <build-dir> --target bench_app_process
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
tool=$build/bench/bench_app_process
[ -x "$tool" ] || { echo "build bench_app_process first: cmake --build $build --target bench_app_process" >&2; exit 2; }
command -v hyperfine > /dev/null || { echo "hyperfine is missing (scripts/install-deps)" >&2; exit 2; }
data=$(mktemp -d /tmp/bivane_bench_process.XXXXXX)
trap 'rm -rf "$data"' EXIT
head -c $((64 << 20)) /dev/urandom > "$data/in.bin"
uptime
hyperfine --warmup 1 --runs 5 -N \
  "$tool cat 64" \
  "sh -c 'cat < $data/in.bin > $data/out.bin'" \
  --export-json "$data/cat.json" | cat
python3 - "$data/cat.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print("median ratio %.2f (%.3f s against %.3f s)" % (r[0]["median"] / r[1]["median"], r[0]["median"], r[1]["median"]))
PY
cmp "$data/in.bin" "$data/out.bin" && echo "peer copy equal"
"$tool" cat 64 && echo "ours equal"
rss=$(/usr/bin/time -f "%M" "$tool" cat 64 2>&1 >/dev/null | tail -1)
echo "peak RSS ${rss} KiB against $((128 << 10)) KiB held: ratio $(python3 -c "print('%.2f' % ($rss / (128 * 1024)))")"
uptime
