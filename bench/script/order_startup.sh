#!/usr/bin/env bash
# Writes the link order of the script benchmark's tree over a static wxBase
# (BIVANE_WXBASE_PREFIX, cmake/Dependencies.cmake) and links its programs
# again with it: the functions that callgrind sees the runner run, first
# those of a start (startup.js), then those of the first 200 000 script
# instructions of each other program of this folder, one mangled name a
# line, into the tree's BIVANE_SYMBOL_ORDER_FILE. lld puts them side by
# side at the start of the code, so that a run faults in a few dense pages
# instead of pages all over the program. The text extractor of the same
# tree, cligraspel, adds the functions of its start (--version) and of an
# unpacking of a small zip archive (deflated and stored entries in
# folders), after the runner's; then the C-like lexer of the same tree,
# lex_file, cutting two system headers with tables loaded from a file
# (-t), with the token renamer and without; then the scanner of the same
# tree, scan_file, building the C-like description at start and with its
# executable loaded (-t), on the same headers and 3 MB more of the
# system's, with the renamer and without; then the parse-table generator, grammar_tables, on a generated
# grammar of 60 rules (tables only). scan_file links an order of its own
# (symbol_order_scan_file.txt beside the tree's, from its runs alone:
# its functions and then the named read-only data objects its runs touch,
# by valgrind's lackey), and so does the windowless bivane
# (symbol_order_bivane.txt: quiet binary comparisons of 1 MB pairs, equal,
# with scattered changes and with an inserted run, with the text report and
# with an XML one; and the text report of two small folder trees).
# Names that later change are passed over by the link; running this again
# brings the order up to date.
# With "bivane" after the build folder only bivane's own order is made
# and bivane linked again (the other programs are not built).
#   bench/script/order_startup.sh [build-dir] [bivane]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/bench-static}
only=${2:-}

fail() {
  echo "order_startup: $*" >&2
  exit 1
}

order=$(sed -n 's/^BIVANE_SYMBOL_ORDER_FILE:FILEPATH=//p' "$build/CMakeCache.txt" 2>/dev/null) ||
  fail "$build is no configured build tree"
[ -n "$order" ] || fail "$build was not configured with BIVANE_WXBASE_PREFIX"
command -v valgrind >/dev/null || fail "valgrind is not on PATH"
case $only in
  "") programs=(script_run_core script_wx_floor cligraspel lex_file scan_file grammar_tables bivane) ;;
  bivane) programs=(bivane) ;;
  *) fail "the second argument is bivane or nothing, not $only" ;;
esac
cmake --build "$build" -j4 --target "${programs[@]}" >/dev/null ||
  fail "building ${programs[*]} in $build failed"
runner=$build/tools/script_run_core
extractor=$build/bin/cligraspel
lexer=$build/tools/lex_file
scanner=$build/tools/scan_file
tables=$build/tools/grammar_tables

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count() {
  local name=$1
  shift
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/$name.out" "$@" \
    >/dev/null 2>"$work/$name.log" || true
  [ -s "$work/$name.out" ] || { cat "$work/$name.log" >&2; fail "callgrind of $name failed"; }
}
# The addresses a program's runs read or write in its read-only segment and
# in its relocated read-only data (the two ranges of the program as linked
# now), by lackey's trace of every access, one run per argument set (split
# on spaces), into $work/NAME.touched beside its symbols (NAME.nm) and
# segments (NAME.segments).
trace_data() {
  local name=$1 program=$2
  shift 2
  nm -n -S "$program" >"$work/$name.nm"
  readelf -lW "$program" >"$work/$name.segments"
  # The two ranges as lackey prints addresses (8 hexadecimal digits below
  # 4 GiB, so that they compare as text): the first segment (read-only) and
  # GNU_RELRO.
  local bounds ro_from ro_to relro_from relro_to
  bounds=$(python3 - "$work/$name.segments" <<'PY'
import sys
out = []
for line in open(sys.argv[1]):
    f = line.split()
    if len(f) >= 7 and ((f[0] == 'LOAD' and not out) or f[0] == 'GNU_RELRO'):
        out += ['%08x' % int(f[2], 16), '%08x' % (int(f[2], 16) + int(f[5], 16))]
print(' '.join(out))
PY
)
  read -r ro_from ro_to relro_from relro_to <<<"$bounds"
  [ -n "$relro_to" ] || fail "no read-only segments in $program"
  : >"$work/$name.touched"
  local args
  for args in "$@"; do
    # shellcheck disable=SC2086 # the arguments are split on purpose
    valgrind --tool=lackey --trace-mem=yes --log-fd=3 "$program" $args 3>&1 >/dev/null 2>/dev/null |
      awk -v a="$ro_from" -v b="$ro_to" -v c="$relro_from" -v d="$relro_to" \
        '$1 ~ /^[LSM]$/ { x = substr($2, 1, index($2, ",") - 1); if (length(x) == 8 && ((x >= a && x < b) || (x >= c && x < d))) print x }' |
      sort -u >>"$work/$name.touched" || true
  done
  [ -s "$work/$name.touched" ] || fail "the trace of $name's data found nothing"
}
if [ -z "$only" ]; then
count 0-startup "$runner" --budget 0 "$here/startup.js"
for js in "$here"/*.js; do
  name=$(basename "$js" .js)
  [ "$name" = startup ] && continue
  # The budget stops the run (exit code 1) after that many instructions.
  count "1-$name" "$runner" --budget 200000 "$js"
done
count 2-cligraspel-start "$extractor" --version
python3 - "$work/small.zip" <<'PY'
import os, random, sys, zipfile
random.seed(146)
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for i in range(40):
        name = "folder%02d/entry%03d" % (i % 4, i)
        if i % 2 == 0:
            text = b" ".join(b"word%d" % random.randint(0, 999) for _ in range(2000))
            z.writestr(name + ".txt", text, compress_type=zipfile.ZIP_DEFLATED)
        else:
            z.writestr(name + ".bin", os.urandom(20000), compress_type=zipfile.ZIP_STORED)
PY
count 3-cligraspel-unzip "$extractor" -q -f folder --to "$work/unpacked" "$work/small.zip"
[ -f "$work/unpacked/folder03/entry039.bin" ] || fail "cligraspel did not unpack the small archive"
"$lexer" -w "$work/c_like.tables" || fail "lex_file did not write its tables"
cat /usr/include/stdio.h /usr/include/stdlib.h >"$work/headers.h"
count 4-lex_file "$lexer" -t "$work/c_like.tables" "$work/headers.h"
count 5-lex_file-marks "$lexer" -q -m -t "$work/c_like.tables" "$work/headers.h"
"$scanner" -d c -w "$work/c_like.exe" || fail "scan_file did not write its executable"
# The scanner's own counts read 3 MB of the system's headers as well:
# the two headers alone never reach some of the string and character
# states' code that its benchmark's input does.
(find /usr/include -name '*.h' -print0 | sort -z | xargs -0 cat 2>/dev/null || true) | head -c 3000000 |
  cat "$work/headers.h" - >"$work/scanned.h"
count 6-scan_file "$scanner" -d c "$work/scanned.h"
count 7-scan_file-loaded "$scanner" -d c -t "$work/c_like.exe" "$work/scanned.h"
count 8-scan_file-renamer "$scanner" -d c -r -q "$work/scanned.h"
# The read-only data scan_file's runs touch, for its own order: lackey's
# trace of every address read or written, those in the program's
# read-only segment and in its relocated read-only data kept (the two
# ranges of the program as linked now), from the start, building the
# description, the executable loaded and the renamer on a small part of
# the headers. Objects with a name can be ordered like functions: side by
# side they fault in a few 64 KB windows instead of one around each.
head -c 60000 "$work/scanned.h" >"$work/small.h"
: >"$work/empty.h"
trace_data scanner "$scanner" "" "-d c -q $work/empty.h" "-d c -t $work/c_like.exe -q $work/small.h" \
  "-d c -r -q $work/small.h"
python3 "$root/bench/compiler/make_grammar.py" 60 1 >"$work/grammar.y"
count 9-grammar_tables "$tables" --tables-only "$work/grammar.y"
fi
# bivane's runs, counted apart (b-*.out) with settings of their own; the
# first run writes the settings.
python3 - "$work" <<'PY'
import os, random, sys
random.seed(129)
first = bytes(random.getrandbits(8) for _ in range(1 << 20))
changed = bytearray(first)
for p in range(1000, len(changed), 10007):
    changed[p] ^= 0x5A
inserted = bytes(changed[:1 << 19]) + bytes(1024) + bytes(changed[1 << 19:])
for name, data in (("a.bin", first), ("equal.bin", first), ("changed.bin", changed), ("inserted.bin", inserted)):
    open(os.path.join(sys.argv[1], name), "wb").write(data)
PY
mkdir -p "$work/home"
bivane_count() {
  local name=$1
  shift
  HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
    XDG_CACHE_HOME=$work/home/.cache valgrind --tool=callgrind --demangle=no \
    --callgrind-out-file="$work/$name.out" "$build/bin/bivane" -q "$@" \
    >/dev/null 2>"$work/$name.log" || true
  [ -s "$work/$name.out" ] || { cat "$work/$name.log" >&2; fail "callgrind of bivane ($name) failed"; }
}
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
  XDG_CACHE_HOME=$work/home/.cache "$build/bin/bivane" -q --doc-type binaries "$work/a.bin" "$work/equal.bin" \
  >/dev/null || fail "bivane did not compare the equal pair"
bivane_count b-1-equal --doc-type binaries "$work/a.bin" "$work/equal.bin"
bivane_count b-2-changed --doc-type binaries "$work/a.bin" "$work/changed.bin"
bivane_count b-3-inserted --doc-type binaries "$work/a.bin" "$work/inserted.bin"
bivane_count b-4-xml --doc-type binaries -X xml -O "$work/report.xml" "$work/a.bin" "$work/changed.bin"
# A folder report of two small trees (sub-folders, one-sided items, files
# changed at equal size and later), as a batch folder run walks them.
python3 - "$work" <<'PY'
import os, sys
for side in ("tree-a", "tree-b"):
    for d in range(4):
        for f in range(10):
            path = os.path.join(sys.argv[1], side, "d%d" % d, "s%d" % (f % 2))
            os.makedirs(path, exist_ok=True)
            if side == "tree-b" and f == 9:
                continue
            data = bytes(((d * 31 + f * 7 + i) & 0xFF) for i in range(4096))
            if side == "tree-b" and f % 4 == 1:
                data = data[:100] + b"x" + data[101:]
            open(os.path.join(path, "f%d.txt" % f), "wb").write(data)
    if side == "tree-b":
        open(os.path.join(sys.argv[1], side, "only-right.txt"), "w").write("new\n")
PY
touch -d '2026-01-02 03:04:05' $(find "$work/tree-a" -type f)
bivane_count b-5-folders "$work/tree-a" "$work/tree-b"
# bivane's touched read-only data, for its own order as scan_file's: a
# start over two one-byte files and a comparison of 64 KiB with changes,
# with the text report and with an XML one.
printf a >"$work/one-a"
printf b >"$work/one-b"
head -c 65536 "$work/a.bin" >"$work/small-a"
head -c 65536 "$work/changed.bin" >"$work/small-b"
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
  XDG_CACHE_HOME=$work/home/.cache trace_data bivane "$build/bin/bivane" \
  "-q --doc-type binaries $work/one-a $work/one-b" "-q --doc-type binaries $work/small-a $work/small-b" \
  "-q --doc-type binaries -X xml -O $work/small.xml $work/small-a $work/small-b" \
  "-q $work/tree-a $work/tree-b"
# Every function named in the counts: start-up's first, then those each
# further program adds, each group sorted by name (callgrind's own order
# follows the addresses, which the order changes, so a second run would
# always link again); callgrind's names of code without a symbol (0x...)
# are left out.
#
# scan_file links an order of its own as well (its BIVANE_SYMBOL_ORDER
# property, tools/CMakeLists.txt): in the shared one its functions sit among
# the others' that it links but never runs (compiler and foundation code of
# the other tools), and its start faulted all of them in. First the
# functions of the run with the executable loaded (every run has them),
# then those that building the description adds, then the renamer's; the
# program's entry and the C run-time's start and end, which the counts do
# not name, before all.
python3 - "$work" "$only" <<'PY'
import os, re, sys
work = sys.argv[1]

def functions(name):
    found = set()
    for line in open(os.path.join(work, name), errors='replace'):
        m = re.match(r'^c?fn=\(\d+\) (\S+)', line)
        if m and not m.group(1).startswith('0x'):
            found.add(m.group(1))
    return found

def write(path, counts, first=()):
    seen = set(first)
    with open(path, 'w') as out:
        for function in first:
            print(function, file=out)
        for name in counts:
            found = functions(name)
            for function in sorted(found - seen):
                print(function, file=out)
            seen |= found

write(os.path.join(work, 'order_bivane.txt'), sorted(n for n in os.listdir(work) if n.startswith('b-')),
      ['_start', 'deregister_tm_clones', 'register_tm_clones', '__do_global_dtors_aux', 'frame_dummy'])
if sys.argv[2] == 'bivane':
    sys.exit(0)
write(os.path.join(work, 'order.txt'),
      sorted(n for n in os.listdir(work) if n.endswith('.out') and not n.startswith('b-')))
write(os.path.join(work, 'order_scan_file.txt'),
      ['7-scan_file-loaded.out', '6-scan_file.out', '8-scan_file-renamer.out'],
      ['_start', 'deregister_tm_clones', 'register_tm_clones', '__do_global_dtors_aux', 'frame_dummy'])

PY
# Appends the named objects of $work/NAME.touched to an order file.
append_data() {
  python3 - "$work" "$1" "$2" <<'PY'
import bisect, os, sys
work, name, order = sys.argv[1:4]
# A program's touched data objects after its functions, in the order of
# their addresses: those of the read-only segment (the first, not
# executable) and of the relocated read-only data (GNU_RELRO).
ranges = []
for line in open(os.path.join(work, name + '.segments')):
    f = line.split()
    if len(f) >= 7 and f[0] in ('LOAD', 'GNU_RELRO'):
        start, size, flags = int(f[2], 16), int(f[5], 16), ' '.join(f[6:-1])
        if (f[0] == 'LOAD' and flags == 'R') or f[0] == 'GNU_RELRO':
            ranges.append((start, start + size))
objects = []
for line in open(os.path.join(work, name + '.nm')):
    f = line.split()
    if len(f) == 4 and f[2] in 'dDrRVu' and int(f[1], 16) > 0:
        objects.append((int(f[0], 16), f[3]))
objects.sort()
starts = [o[0] for o in objects]
touched = set()
for line in open(os.path.join(work, name + '.touched')):
    try:
        address = int(line, 16)
    except ValueError:
        continue
    if any(a <= address < b for a, b in ranges):
        touched.add(address)
names, seen = [], set()
for address in sorted(touched):
    i = bisect.bisect_right(starts, address) - 1
    # An address in no object (padding, a read just past an array's end)
    # counts for the object before it; each comes with its neighbours,
    # which reads at its edges (a vtable's header) reach.
    for j in (i - 1, i, i + 1):
        if 0 <= j < len(objects) and objects[j][1] not in seen:
            seen.add(objects[j][1])
            names.append(objects[j][1])
with open(order, 'a') as out:
    for name in names:
        print(name, file=out)
PY
}
if [ -z "$only" ]; then append_data scanner "$work/order_scan_file.txt"; fi
append_data bivane "$work/order_bivane.txt"
[ -s "$work/order_bivane.txt" ] || fail "the counts of bivane named no function"
pairs=("$work/order_bivane.txt:$build/symbol_order_bivane.txt")
if [ -z "$only" ]; then
  [ -s "$work/order.txt" ] || fail "the counts named no function"
  [ -s "$work/order_scan_file.txt" ] || fail "the counts of scan_file named no function"
  pairs+=("$work/order.txt:$order" "$work/order_scan_file.txt:$build/symbol_order_scan_file.txt")
fi
for pair in "${pairs[@]}"; do
  if ! cmp -s "${pair%%:*}" "${pair#*:}"; then
    cp "${pair%%:*}" "${pair#*:}"
  fi
done
cmake --build "$build" -j4 --target "${programs[@]}" >/dev/null ||
  fail "linking again in $build failed"
[ -z "$only" ] || { echo "order_startup: $(wc -l <"$build/symbol_order_bivane.txt") functions in bivane's own order; bivane linked with it"; exit 0; }
echo "order_startup: $(wc -l <"$order") functions in $order ($(wc -l <"$build/symbol_order_scan_file.txt") in scan_file's own); ${programs[*]} linked with it"
