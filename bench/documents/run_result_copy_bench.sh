#!/usr/bin/env bash
# Result copy benchmark: extended_file_copy of a 1 GiB local file to a local
# target (bench_doc_result_copy copy: a binary stream copy, the kernel
# moving the 16 MiB blocks, committed with an fsync of the file and its
# folder, dated like the source) against cp followed by sync of the copy;
# and the copy of a 256 MiB UTF-8 text to a target that wants CP1252
# (bench_doc_result_copy convert) against iconv -f UTF-8 -t CP1252. Whole
# processes, one hyperfine run each (warm page cache, 5 runs); the outputs
# are checked equal with cmp; peak RSS (GNU time) of both of our copies on
# the big file and on a file of a quarter of its size. Every file lives in
# one temporary folder, removed at the end.
#   bench/documents/run_result_copy_bench.sh [build-dir] [data-dir-parent]
# The build needs only the benchmark: cmake --build <build-dir> --target bench_doc_result_copy
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
tool=$build/bench/bench_doc_result_copy
[ -x "$tool" ] || { echo "build bench_doc_result_copy first: cmake --build $build --target bench_doc_result_copy" >&2; exit 2; }
command -v hyperfine > /dev/null || { echo "hyperfine is missing (scripts/install-deps)" >&2; exit 2; }
data=$(mktemp -d "${2:-/tmp}/bivane_bench_result_copy.XXXXXX")
trap 'rm -rf "$data"' EXIT
ratio() {
  python3 - "$1" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print("median ratio %.2f (%.3f s against %.3f s)" % (r[0]["median"] / r[1]["median"], r[0]["median"], r[1]["median"]))
PY
}
peak() { /usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -1; }
head -c $((1 << 30)) /dev/urandom > "$data/source.bin"
head -c $((1 << 28)) "$data/source.bin" > "$data/quarter.bin"
"$tool" pattern "$data/text.txt" 256
"$tool" pattern "$data/text_quarter.txt" 64
uptime
echo "binary copy of 1 GiB"
hyperfine --warmup 1 --runs 5 -N \
  "$tool copy $data/source.bin $data/ours.bin" \
  "sh -c 'cp $data/source.bin $data/peer.bin && sync $data/peer.bin'" \
  --export-json "$data/copy.json" | cat
cmp "$data/ours.bin" "$data/source.bin" && cmp "$data/peer.bin" "$data/source.bin" && echo "copies equal"
ratio "$data/copy.json"
echo "peak RSS (KiB) of the binary copy: 1 GiB $(peak "$tool" copy "$data/source.bin" "$data/ours.bin"), 256 MiB $(peak "$tool" copy "$data/quarter.bin" "$data/ours_q.bin")"
rm -f "$data/ours.bin" "$data/peer.bin" "$data/ours_q.bin"
echo "UTF-8 to CP1252 copy of 256 MiB"
hyperfine --warmup 1 --runs 5 -N \
  "$tool convert $data/text.txt $data/ours.txt" \
  "sh -c 'iconv -f UTF-8 -t CP1252 $data/text.txt > $data/peer.txt'" \
  --export-json "$data/convert.json" | cat
cmp "$data/ours.txt" "$data/peer.txt" && echo "conversions equal"
ratio "$data/convert.json"
echo "peak RSS (KiB) of the conversion: 256 MiB $(peak "$tool" convert "$data/text.txt" "$data/ours.txt"), 64 MiB $(peak "$tool" convert "$data/text_quarter.txt" "$data/ours_q.txt")"
uptime
