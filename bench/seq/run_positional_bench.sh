#!/usr/bin/env bash
# Positional matching benchmark: tools/seq_compare --cmp-l (positional
# matching, minimal match 1, along the controller's road) against cmp -l on
# two 1 GiB files that differ in 1,000 scattered bytes, both from the page
# cache. Checks that both list the same offsets and bytes, times both as
# whole processes with hyperfine (warm cache, 5 runs; output through a pipe:
# cmp stops at the first difference when its output is /dev/null) and
# deletes the files. The same comparison through a dynamic comparison
# controller (--controller) is checked and timed in the same job, with the
# peak memory of both from GNU time -v.
#   bench/seq/run_positional_bench.sh [build-dir] [data-dir]
# The build needs only the tool: cmake --build <build-dir> --target seq_compare
# (a Release build without sanitizers).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
data=${2:-/tmp/bivane_bench_seq}
tool=$build/tools/seq_compare
[ -x "$tool" ] || { echo "build seq_compare first: cmake --build $build --target seq_compare" >&2; exit 2; }
mkdir -p "$data"
trap 'rm -rf "$data"' EXIT
cd "$data"
head -c $((1 << 30)) /dev/urandom > a.bin
python3 - <<'PY'
import mmap, random, shutil
shutil.copyfile("a.bin", "b.bin")
random.seed(47)
with open("b.bin", "r+b") as f:
    m = mmap.mmap(f.fileno(), 0)
    for p in random.sample(range(len(m)), 1000):
        m[p] = m[p] ^ (1 + random.randrange(255))
    m.flush()
PY
cat a.bin b.bin > /dev/null
uptime
"$tool" --cmp-l a.bin b.bin > ours.out || [ $? = 1 ]
cmp -l a.bin b.bin > theirs.out || [ $? = 1 ]
if [ "$(awk '{print $1, $2, $3}' ours.out)" = "$(awk '{print $1, $2, $3}' theirs.out)" ]; then
  echo "outputs agree: $(wc -l < theirs.out) differing bytes"
else
  echo "outputs differ" >&2
  exit 1
fi
"$tool" --controller --cmp-l a.bin b.bin > controller.out || [ $? = 1 ]
cmp -s ours.out controller.out || { echo "the controller's output differs" >&2; exit 1; }
hyperfine -N -i --output=pipe --warmup 1 --runs 5 --export-json times.json \
  "$tool --cmp-l a.bin b.bin" "cmp -l a.bin b.bin" "$tool --controller --cmp-l a.bin b.bin" 2>&1 | grep -v '^ *$'
peak() { /usr/bin/time -v "$@" 2> time.txt > /dev/null || true; awk -F': ' '/Maximum resident/ {print $2}' time.txt; }
controller_kb=$(peak "$tool" --controller --cmp-l a.bin b.bin)
their_kb=$(peak cmp -l a.bin b.bin)
python3 - times.json "$controller_kb" "$their_kb" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print("median ratio (ours / cmp -l): %.2f (%.3f s against %.3f s)" % (r[0]["median"] / r[1]["median"], r[0]["median"], r[1]["median"]))
print("through the controller: median ratio %.2f (%.3f s), peak memory %s KiB against %s KiB, tasks at once: 1" %
      (r[2]["median"] / r[1]["median"], r[2]["median"], sys.argv[2], sys.argv[3]))
PY
uptime
