#!/usr/bin/env bash
# Equality-test benchmark: two identical 1 GiB files compared through the
# equality-test document (tools/eq_test: sizes equal, so both are read whole
# through MD5 digests) against md5sum of both. Whole processes, one
# hyperfine run (warm page cache, a warm-up and 5 runs); the digests eq_test
# prints are checked equal to md5sum's lines, and a pair that differs in its
# last byte is checked against cmp. The files live in one temporary
# folder, removed at the end.
#   bench/documents/run_eqtest_bench.sh [build-dir] [data-dir-parent]
# The build needs only the tool: cmake --build <build-dir> --target eq_test
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
tool=$build/tools/eq_test
[ -x "$tool" ] || { echo "build eq_test first: cmake --build $build --target eq_test" >&2; exit 2; }
command -v hyperfine > /dev/null || { echo "hyperfine is missing (scripts/install-deps)" >&2; exit 2; }
data=$(mktemp -d "${2:-/tmp}/bivane_bench_eqtest.XXXXXX")
trap 'rm -rf "$data"' EXIT
head -c $((1 << 30)) /dev/urandom > "$data/left.bin"
cp "$data/left.bin" "$data/right.bin"
# The check: the same digest lines as md5sum, and cmp's verdict.
"$tool" "$data/left.bin" "$data/right.bin" | head -2 > "$data/ours.txt"
md5sum "$data/left.bin" "$data/right.bin" > "$data/peer.txt"
cmp "$data/ours.txt" "$data/peer.txt" && echo "digests equal md5sum's"
cp "$data/left.bin" "$data/last.bin"
printf 'x' | dd of="$data/last.bin" bs=1 seek=$(((1 << 30) - 1)) conv=notrunc status=none
set +e
"$tool" "$data/left.bin" "$data/last.bin" > /dev/null; ours=$?
cmp -s "$data/left.bin" "$data/last.bin"; peer=$?
set -e
[ "$ours" = "$peer" ] && echo "last-byte verdict equals cmp's ($ours)"
rm -f "$data/last.bin"
uptime
hyperfine --warmup 1 --runs 5 -N \
  "$tool $data/left.bin $data/right.bin" \
  "md5sum $data/left.bin $data/right.bin" \
  --export-json "$data/eqtest.json" | cat
python3 - "$data/eqtest.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print("median ratio %.2f (%.3f s against %.3f s)" % (r[0]["median"] / r[1]["median"], r[0]["median"], r[1]["median"]))
PY
uptime
