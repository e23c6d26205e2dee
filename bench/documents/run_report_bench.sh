#!/usr/bin/env bash
# The XML report of a text comparison with its details, as a user runs it:
# `bivane -q -X xml -O out.xml LEFT RIGHT` (Release, whole process, no
# display, settings in a temporary home) against `diff -y LEFT RIGHT` on a
# generated 100,000-line pair (gen_pairs.py: source-like lines, the second
# text with about 1% of its lines changed, inserted or deleted in clusters).
# Checked before the timing: the report passes xmllint --noout; its rows
# are an alignment of the two texts (each side's lines in order, none left
# out, the unchanged rows and the skipped runs pairing equal lines); and the
# lines its rows mark changed on each side (a "source" of role 1 or 2 whose
# class is not "UU") are counted against diff's "<" and ">" lines: both
# surpluses are equal (two alignments of the same texts), and they are
# printed, since the comparison engine may pair a few short frequent lines
# ("}") otherwise than diff does.
# Times with hyperfine (warm cache, a warm-up and RUNS runs, 5 by default),
# peak resident memory with /usr/bin/time -v, the machine's load with uptime.
#   bench/documents/run_report_bench.sh [build-dir] [data-dir]
# The build: cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
#   -DBIVANE_BENCH=ON -DBIVANE_TESTS=OFF && cmake --build build/bench --target bivane
# LINES sets the pair's length; the data folder is deleted at the end
# unless KEEP_DATA=1.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
data=${2:-/tmp/bivane_bench_report}
program=$build/bin/bivane
[ -x "$program" ] || { echo "build bivane first: cmake --build $build --target bivane" >&2; exit 2; }
for tool in hyperfine xmllint diff python3 /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "$tool is missing (scripts/install-deps)" >&2; exit 2; }
done
mkdir -p "$data"
data=$(cd "$data" && pwd)
[ "${KEEP_DATA:-0}" = 1 ] || trap 'rm -rf "$data"' EXIT
unset DISPLAY WAYLAND_DISPLAY
export HOME=$data/home XDG_CONFIG_HOME=$data/home/config XDG_DATA_HOME=$data/home/data XDG_CACHE_HOME=$data/home/cache
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
runs=${RUNS:-5}
lines=${LINES:-100000}

cd "$data"
[ -f one_percent.txt ] || python3 "$root/bench/diff/gen_pairs.py" . "$lines"
left=base.txt
right=one_percent.txt
cat "$left" "$right" > /dev/null
echo "bivane: $program"
diff --version | head -1
xmllint --version 2>&1 | head -1
echo "$(wc -l < "$left") and $(wc -l < "$right") lines"
uptime

# The checks. The program exits 1: the texts differ.
set +e
"$program" -q -X xml -O out.xml "$left" "$right"
status=$?
set -e
[ "$status" = 1 ] || { echo "the report run exited $status, not 1" >&2; exit 1; }
xmllint --noout out.xml && echo "the report passes xmllint --noout ($(wc -c < out.xml) bytes)"
# The rows against the two files: each side's line numbers in order with
# none left out, every row unchanged on both sides (a skipped run included)
# pairing equal lines; then the changed lines of each side, counted.
python3 - out.xml "$left" "$right" > counts.txt <<'PY' || { echo "the report's rows are no alignment of the two texts" >&2; exit 1; }
import sys
import xml.etree.ElementTree as ET
report, left_name, right_name = sys.argv[1:4]
# Lines at LF: a text that ends with one has one more, empty, line, as
# the report numbers them.
texts = [None, open(left_name, 'rb').read().split(b'\n'), open(right_name, 'rb').read().split(b'\n')]
position = [0, 0, 0]
changed = [0, 0, 0]
faults = []
rows = 0
for _, element in ET.iterparse(report):
    if element.tag != 'line':
        continue
    rows += 1
    if element.get('skipped') is not None:
        k = int(element.get('skipped'))
        a, b = position[1], position[2]
        if texts[1][a:a + k] != texts[2][b:b + k]:
            faults.append('skipped rows at %d/%d are not equal lines' % (a + 1, b + 1))
        position[1] += k
        position[2] += k
    else:
        kept = {}
        for source in element.findall('source'):
            role = int(source.get('role'))
            if source.get('empty') == 'yes':
                continue
            number = int(source.get('line_number'))
            if number != position[role]:
                faults.append('role %d: line %d where %d was due' % (role, number + 1, position[role] + 1))
            position[role] = number + 1
            if source.get('class') == 'UU':
                kept[role] = number
            else:
                changed[role] += 1
        if len(kept) == 2 and texts[1][kept[1]] != texts[2][kept[2]]:
            faults.append('unchanged row %d/%d with different lines' % (kept[1] + 1, kept[2] + 1))
    element.clear()
for role in (1, 2):
    if position[role] != len(texts[role]):
        faults.append('role %d ends at line %d of %d' % (role, position[role], len(texts[role])))
print('%d %d %d' % (changed[1], changed[2], rows))
for fault in faults[:10]:
    print(fault, file=sys.stderr)
sys.exit(1 if faults else 0)
PY
read -r ours_left ours_right ours_rows < counts.txt
diff "$left" "$right" > diff.out || true
peer_left=$(grep -c '^<' diff.out || true)
peer_right=$(grep -c '^>' diff.out || true)
echo "the rows align the two texts ($ours_rows \"line\" elements);" \
  "changed lines: ours $ours_left left, $ours_right right; diff $peer_left left, $peer_right right"
# Both are alignments of the same texts: the sides' surpluses are equal,
# and they are where the two differences pair the lines otherwise.
[ $((ours_left - peer_left)) = $((ours_right - peer_right)) ] \
  || { echo "the report's changed rows disagree with diff's changed lines" >&2; exit 1; }

/usr/bin/time -v "$program" -q -X xml -O out.xml "$left" "$right" 2> ours.time || true
/usr/bin/time -v diff -y "$left" "$right" > /dev/null 2> peer.time || true
echo "peak resident: ours $(awk -F': ' '/Maximum resident/{print $2}' ours.time) KB," \
  "diff -y $(awk -F': ' '/Maximum resident/{print $2}' peer.time) KB"

uptime
hyperfine -N -i --warmup 1 --runs "$runs" --export-json report.json --output=null \
  "$program -q -X xml -O out.xml $left $right" \
  "diff -y $left $right" 2>&1 | grep -v '^ *$'
python3 - report.json <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print("median ratio %.2f (%.3f s against %.3f s; ranges %.3f-%.3f s against %.3f-%.3f s)" % (
    r[0]["median"] / r[1]["median"], r[0]["median"], r[1]["median"],
    r[0]["min"], r[0]["max"], r[1]["min"], r[1]["max"]))
PY
uptime
