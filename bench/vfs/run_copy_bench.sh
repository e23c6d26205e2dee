#!/usr/bin/env bash
# Copy and save benchmark: IQxDCFileSystem::copy_file of a 1 GB file between
# two local URLs (bench_vfs_copy copy) and save_url_text of a 100 MB text
# (bench_vfs_copy save), each against cp followed by sync of the copy, as
# whole processes in one hyperfine run (warm page cache, 5 runs each). Our
# local writes fsync the new file and its folder before they put it in
# place, which is what the peer's sync of the file pays for. The outputs
# are checked equal with cmp. Every file lives in one temporary folder,
# removed at the end.
#   bench/vfs/run_copy_bench.sh [build-dir] [data-dir-parent]
# The build needs only the benchmark: cmake --build <build-dir> --target bench_vfs_copy
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
tool=$build/bench/bench_vfs_copy
[ -x "$tool" ] || { echo "build bench_vfs_copy first: cmake --build $build --target bench_vfs_copy" >&2; exit 2; }
command -v hyperfine > /dev/null || { echo "hyperfine is missing (scripts/install-deps)" >&2; exit 2; }
data=$(mktemp -d "${2:-/tmp}/bivane_bench_copy.XXXXXX")
trap 'rm -rf "$data"' EXIT
ratio() {
  python3 - "$1" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print("median ratio %.2f (%.3f s against %.3f s)" % (r[0]["median"] / r[1]["median"], r[0]["median"], r[1]["median"]))
PY
}
head -c $((1 << 30)) /dev/urandom > "$data/source.bin"
"$tool" pattern "$data/text.txt" 100
uptime
echo "copy_file of 1 GB"
hyperfine --warmup 1 --runs 5 -N \
  "$tool copy $data/source.bin $data/ours.bin" \
  "sh -c 'cp $data/source.bin $data/peer.bin && sync $data/peer.bin'" \
  --export-json "$data/copy.json" | cat
cmp "$data/ours.bin" "$data/source.bin" && cmp "$data/peer.bin" "$data/source.bin" && echo "copies equal"
ratio "$data/copy.json"
rm -f "$data/ours.bin" "$data/peer.bin"
echo "save_url_text of 100 MB"
hyperfine --warmup 1 --runs 5 -N \
  "$tool save $data/ours.txt 100" \
  "sh -c 'cp $data/text.txt $data/peer.txt && sync $data/peer.txt'" \
  --export-json "$data/save.json" | cat
cmp "$data/ours.txt" "$data/text.txt" && cmp "$data/peer.txt" "$data/text.txt" && echo "texts equal"
ratio "$data/save.json"
uptime
