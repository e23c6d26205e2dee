#!/usr/bin/env bash
# Resynchronising diff benchmark: tools/seq_compare --algorithm=drh with the
# binary document's defaults (distance 16384, minimal match 4) against
# xdelta3 -e -s A B OUT on a 256 MiB random file and a copy with 1,000
# scattered byte edits and 20 inserted or deleted blocks of up to 8 KiB
# (made from a seed; blocks differ at their ends from the bytes beside them,
# so no edit can slide). Both files are read once first (page cache).
# Checks that every edit lies inside one of our changes on the second file's
# side (a deletion at its position) and that the rebuilt file equals the
# second, then times both as whole processes with hyperfine (5 runs each)
# and takes wall time and peak memory from GNU time -v. The same comparison
# through a dynamic comparison controller (--controller: the files as its
# text sources, one couple, run until idle) is checked and timed in the same
# job.
#   bench/seq/run_drh_bench.sh [build-dir] [data-dir]
# The build needs only the tool: cmake --build <build-dir> --target seq_compare
# (a Release build without sanitizers).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
data=${2:-/tmp/bivane_bench_drh}
tool=$build/tools/seq_compare
[ -x "$tool" ] || { echo "build seq_compare first: cmake --build $build --target seq_compare" >&2; exit 2; }
command -v xdelta3 > /dev/null || { echo "xdelta3 is missing (scripts/install-deps)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "GNU time is missing (scripts/install-deps)" >&2; exit 2; }
mkdir -p "$data"
trap 'rm -rf "$data"' EXIT
cd "$data"
python3 - <<'PY'
import random
rng = random.Random(48)
size = 256 << 20
a = b"".join(rng.randbytes(1 << 20) for _ in range(size >> 20))
open("a.bin", "wb").write(a)
# Edits in a's positions, apart from each other by at least 64 bytes.
taken = set()
def free(at, n):
    if at < 100 or at + n + 100 > size:
        return False
    for k in range(at // 16384 - 1, (at + n) // 16384 + 2):
        if k in taken:
            return False
    return True
def take(at, n):
    for k in range(at // 16384, (at + n) // 16384 + 1):
        taken.add(k)
def other(*bytes_):
    while True:
        c = rng.randrange(256)
        if c not in bytes_:
            return c
edits = []
while len(edits) < 1000:
    at = rng.randrange(size)
    if free(at, 1):
        take(at, 1)
        edits.append((at, 1, bytes([a[at] ^ (1 + rng.randrange(255))])))
blocks = 0
while blocks < 20:
    n = 1 + rng.randrange(8192)
    at = rng.randrange(size)
    if not free(at, n):
        continue
    if blocks % 2 == 0:
        text = bytearray(rng.randbytes(n))
        text[0] = other(a[at])
        text[-1] = other(a[at - 1])
        edits.append((at, 0, bytes(text)))
    else:
        if a[at] == a[at + n] or a[at + n - 1] == a[at - 1]:
            continue
        edits.append((at, n, b""))
    take(at, n)
    blocks += 1
edits.sort()
out = bytearray()
placed = []
last = 0
for at, n, text in edits:
    out += a[last:at]
    placed.append((len(out), len(out) + len(text)))
    out += text
    last = at + n
out += a[last:]
open("b.bin", "wb").write(out)
with open("placed.txt", "w") as f:
    for s, e in placed:
        f.write("%d %d\n" % (s, e))
PY
cat a.bin b.bin > /dev/null
ours=("$tool" --algorithm=drh --max-resync-distance=16384 --minimal-match=4)
uptime
"${ours[@]}" --rebuild=rebuilt.bin a.bin b.bin > changes.txt || [ $? = 1 ]
cmp -s rebuilt.bin b.bin || { echo "the rebuilt file differs from the second" >&2; exit 1; }
rm -f rebuilt.bin
python3 - <<'PY'
import bisect
changes = [tuple(map(int, l.split()[:4])) for l in open("changes.txt")]
starts = [c[2] for c in changes]
bad = 0
for line in open("placed.txt"):
    s, e = map(int, line.split())
    i = bisect.bisect_right(starts, s) - 1
    ok = False
    for c in changes[max(i - 1, 0):i + 2]:
        if c[2] <= s and e <= c[3] and (e > s or c[1] > c[0] or c[3] > c[2]):
            ok = True
    bad += not ok
print("%d changes; %d of the edits lie in no change" % (len(changes), bad))
if bad:
    raise SystemExit(1)
PY
"${ours[@]}" --controller --rebuild=rebuilt.bin a.bin b.bin > controller.txt || [ $? = 1 ]
cmp -s rebuilt.bin b.bin || { echo "the file rebuilt through the controller differs from the second" >&2; exit 1; }
rm -f rebuilt.bin
cut -d' ' -f1-4 changes.txt | cmp -s - <(cut -d' ' -f1-4 controller.txt) ||
  { echo "the controller's changes differ from the direct road's" >&2; exit 1; }
xdelta3 -e -f -s a.bin b.bin delta.out
echo "xdelta3 delta: $(stat -c %s delta.out) bytes"
hyperfine -N -i --warmup 1 --runs 5 --export-json times.json \
  "${ours[*]} --quiet a.bin b.bin" "xdelta3 -e -f -s a.bin b.bin delta.out" \
  "${ours[*]} --controller --quiet a.bin b.bin" 2>&1 | grep -v '^ *$'
peak() { /usr/bin/time -v "$@" 2> time.txt > /dev/null || true; awk -F': ' '/Maximum resident/ {kb=$2} /Elapsed/ {t=$2} END {print kb, t}' time.txt; }
read -r our_kb our_wall < <(peak "${ours[@]}" --quiet a.bin b.bin)
read -r their_kb their_wall < <(peak xdelta3 -e -f -s a.bin b.bin delta.out)
read -r controller_kb controller_wall < <(peak "${ours[@]}" --controller --quiet a.bin b.bin)
python3 - times.json "$our_kb" "$their_kb" "$our_wall" "$their_wall" "$controller_kb" "$controller_wall" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ours, theirs, controller = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[6])
print("time: median ratio (ours / xdelta3) %.2f (%.3f s against %.3f s)" % (r[0]["median"] / r[1]["median"], r[0]["median"], r[1]["median"]))
print("GNU time wall: %s against %s" % (sys.argv[4], sys.argv[5]))
print("peak memory: ratio %.2f (%d KiB against %d KiB)" % (ours / theirs, ours, theirs))
print("through the controller: time ratio %.2f (%.3f s), memory ratio %.2f (%d KiB), wall %s, tasks at once: 1 (2 pool threads, the provider task holds one)" %
      (r[2]["median"] / r[1]["median"], r[2]["median"], controller / theirs, controller, sys.argv[7]))
PY
uptime
