#!/usr/bin/env bash
# Binary comparison benchmark: `bivane -q --doc-type binaries` to its exit
# over 100 MB from /dev/urandom. Three pairs: the file and a copy with 10^3
# scattered one-byte changes (positional matching, set in the settings
# file, against `cmp -l`), the same changes and 10 inserted runs of 1 KB
# (resynchronising, the default, against `xdelta3 -e -s`), and an equal
# copy (against `cmp`). cmp -l writes its list into a pipe: with its output
# on /dev/null it stops at the first difference. Whole processes, hyperfine (warm cache, a warm-up
# and 5 runs); peak memory by GNU time. Before timing, the report's counts
# are checked: changed bytes equal `cmp -l | wc -l`; resynchronising, the
# inserted bytes are the 10 240 inserted and the changed ones the 10^3.
#   bench/documents/run_binary_compare_bench.sh [build-dir] [data-dir-parent]
# The build needs the program: cmake --build <build-dir> --target bivane
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
program=$build/bin/bivane
[ -x "$program" ] || { echo "build bivane first: cmake --build $build --target bivane" >&2; exit 2; }
# A tree over a static wxBase links bivane in the order of its own start-up
# (bench/script/order_startup.sh); a fresh configure leaves that order
# empty, so it is written here, from this tree's own runs, first.
if grep -q '^BIVANE_SYMBOL_ORDER_FILE:FILEPATH=.' "$build/CMakeCache.txt" 2>/dev/null &&
  [ ! -s "$build/symbol_order_bivane.txt" ]; then
  "$root/bench/script/order_startup.sh" "$build" bivane
fi
for tool in hyperfine xdelta3 xmllint; do
  command -v $tool > /dev/null || { echo "$tool is missing (scripts/install-deps)" >&2; exit 2; }
done
data=$(mktemp -d "${2:-/tmp}/bivane_bench_binary.XXXXXX")
trap 'rm -rf "$data"' EXIT
a=$data/a.bin changed=$data/changed.bin inserted=$data/inserted.bin equal=$data/equal.bin
head -c $((100 << 20)) /dev/urandom > "$a"
cp "$a" "$equal"
python3 - "$a" "$changed" "$inserted" <<'PY'
import random, sys
data = bytearray(open(sys.argv[1], "rb").read())
rng = random.Random(129)
# 10^3 changes at least 64 bytes apart, away from the insertion points.
inserts = sorted(rng.sample(range(1 << 20, len(data) - (1 << 20)), 10))
positions = set()
while len(positions) < 1000:
    p = rng.randrange(64, len(data) - 64)
    if all(abs(p - q) >= 64 for q in positions) and all(abs(p - q) >= 64 for q in inserts):
        positions.add(p)
for p in positions:
    data[p] ^= 0xA5
open(sys.argv[2], "wb").write(data)
out = bytearray()
last = 0
for q in inserts:
    out += data[last:q] + bytes(rng.randrange(256) for _ in range(1024))
    last = q
out += data[last:]
open(sys.argv[3], "wb").write(out)
PY

# The program's own settings: one quiet run writes them, then a copy of
# them holds positional matching.
export HOME=$data/home XDG_CONFIG_HOME=$data/home/.config XDG_DATA_HOME=$data/home/.local/share
export XDG_CACHE_HOME=$data/home/.cache
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
"$program" -q --doc-type binaries "$a" "$equal" > /dev/null
config=$XDG_CONFIG_HOME/bivane/bivaneconfig.9.xml
cp "$config" "$data/resync.xml"
python3 - "$config" "$data/positional.xml" <<'PY'
import sys
text = open(sys.argv[1], encoding="utf-8-sig").read()
column = ('base="16" with_sign="no" floating="no" little_endian="yes" unit="1" characters="-1" '
          'text_encoding="65535"/>')
value = ('<item key="binaries" ><value class="QxBvBinaryDiffOptions" ><display columns_fit_algo="2" '
         'bytes_per_line="16" show_right_column="yes"><left_column_presentiation ' + column +
         '<right_column_presentiation ' + column + '</display><comparison resync_after_change="no" '
         'max_resync_distance="16384" minimal_match="4"/></value></item>')
assert '<item key="binaries" />' in text
open(sys.argv[2], "w", encoding="utf-8-sig").write(text.replace('<item key="binaries" />', value, 1))
PY
counter() { xmllint --xpath "string(//pair[@roles=\"1,2\"]/granularity[@type=\"bytes\"]/@$2)" "$1"; }

# The checks.
cp "$data/positional.xml" "$config"
"$program" -q --doc-type binaries -X xml -O "$data/p.xml" "$a" "$changed" || true
listed=$( (cmp -l "$a" "$changed" || true) | wc -l)
[ "$(counter "$data/p.xml" changed)" = "$listed" ] && echo "positional: changed bytes equal cmp -l's ($listed)" ||
  { echo "positional: $(counter "$data/p.xml" changed) changed, cmp -l lists $listed"; exit 1; }
cp "$data/resync.xml" "$config"
"$program" -q --doc-type binaries -X xml -O "$data/r.xml" "$a" "$inserted" || true
echo "resynchronising: $(counter "$data/r.xml" inserted) inserted, $(counter "$data/r.xml" changed) changed," \
     "$(counter "$data/r.xml" deleted) deleted (10240, 1000, 0 made)"
[ "$(counter "$data/r.xml" inserted)" = 10240 ] && [ "$(counter "$data/r.xml" changed)" = 1000 ] || exit 1
set +e
"$program" -q --doc-type binaries "$a" "$equal" > /dev/null; ours=$?
cmp -s "$a" "$equal"; peer=$?
set -e
[ "$ours" = "$peer" ] && echo "equal pair: exit code equals cmp's ($ours)"

run() {  # label, settings, ours, peer
  cp "$data/$2.xml" "$config"
  echo "== $1"
  for cmd in "$3" "$4"; do
    /usr/bin/time -f "peak %M KiB: $cmd" sh -c "$cmd > /dev/null 2>&1 || true" 2>&1 | tail -1
  done
  uptime
  hyperfine --warmup 1 --runs 5 -i "$3" "$4" | cat
}
# cmp -l with its output on /dev/null stops at the first difference (it
# takes the null device for -s): the listing goes through a pipe instead.
run "positional, 10^3 changes" positional "$program -q --doc-type binaries $a $changed" "cmp -l $a $changed | wc -l"
run "resynchronising, changes and 10 inserted runs" resync "$program -q --doc-type binaries $a $inserted" \
  "xdelta3 -e -f -s $a $inserted /dev/null"
run "equal pair" resync "$program -q --doc-type binaries $a $equal" "cmp $a $equal"
