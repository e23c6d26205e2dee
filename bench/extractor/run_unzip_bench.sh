#!/usr/bin/env bash
# Unpacking benchmark: cligraspel -f folder --to OUT of a zip archive of
# 10 000 entries in 100 folders, 200 MB unpacked (half the entries deflated
# text, half stored random bytes), against unzip -q -o -d, as whole
# processes in one hyperfine run (warm page cache, 5 runs each, the output
# folder removed before each run), then the peak memory of one run of each
# (GNU time). The two trees are checked equal with diff -r. Every file
# lives in one temporary folder, removed at the end.
#   bench/extractor/run_unzip_bench.sh [build-dir] [data-dir-parent]
# The build needs only the program: cmake --build <build-dir> --target cligraspel
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
tool=$build/bin/cligraspel
[ -x "$tool" ] || { echo "build cligraspel first: cmake --build $build --target cligraspel" >&2; exit 2; }
command -v hyperfine > /dev/null || { echo "hyperfine is missing (scripts/install-deps)" >&2; exit 2; }
command -v unzip > /dev/null || { echo "unzip is missing" >&2; exit 2; }
data=$(mktemp -d "${2:-/tmp}/bivane_bench_unzip.XXXXXX")
trap 'rm -rf "$data"' EXIT
python3 - "$data/a.zip" <<'PY'
import os, random, sys, zipfile
random.seed(146)
words = [bytes(random.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 9))) for _ in range(5000)]
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for i in range(10000):
        name = "folder%03d/entry%05d" % (i % 100, i)
        if i % 2 == 0:
            text = b" ".join(random.choice(words) for _ in range(3300))[:20000]
            z.writestr(name + ".txt", text, compress_type=zipfile.ZIP_DEFLATED)
        else:
            z.writestr(name + ".bin", os.urandom(20000), compress_type=zipfile.ZIP_STORED)
PY
ls -l "$data/a.zip"
uptime
hyperfine --warmup 1 --runs 5 -N \
  --prepare "rm -rf $data/ours" "$tool -q -f folder --to $data/ours $data/a.zip" \
  --prepare "rm -rf $data/peer" "unzip -q -o -d $data/peer $data/a.zip" \
  --export-json "$data/unzip.json" | cat
diff -r "$data/ours" "$data/peer" && echo "trees equal"
python3 - "$data/unzip.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print("median time ratio %.2f (%.3f s against %.3f s)" % (r[0]["median"] / r[1]["median"], r[0]["median"], r[1]["median"]))
PY
rm -rf "$data/ours" "$data/peer"
ours=$(/usr/bin/time -f %M "$tool" -q -f folder --to "$data/ours" "$data/a.zip" 2>&1 >/dev/null | tail -1)
peer=$(/usr/bin/time -f %M unzip -q -o -d "$data/peer" "$data/a.zip" 2>&1 >/dev/null | tail -1)
python3 -c "print('peak memory ratio %.2f (%s KB against %s KB)' % ($ours / $peer, $ours, $peer))"
uptime
