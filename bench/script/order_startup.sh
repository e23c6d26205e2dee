#!/usr/bin/env bash
# Writes the link order of the script benchmark's tree over a static wxBase
# (BIVANE_WXBASE_PREFIX, cmake/Dependencies.cmake) and links its programs
# again with it: the functions that callgrind sees the runner run, first
# those of a start (startup.js), then those of the first 200 000 script
# instructions of each other program of this folder, one mangled name a
# line, into the tree's BIVANE_SYMBOL_ORDER_FILE. lld puts them side by
# side at the start of the code, so that a run faults in a few dense pages
# instead of pages all over the program. Names that later change are
# passed over by the link; running this again brings the order up to date.
#   bench/script/order_startup.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/bench-static}

fail() {
  echo "order_startup: $*" >&2
  exit 1
}

order=$(sed -n 's/^BIVANE_SYMBOL_ORDER_FILE:FILEPATH=//p' "$build/CMakeCache.txt" 2>/dev/null) ||
  fail "$build is no configured build tree"
[ -n "$order" ] || fail "$build was not configured with BIVANE_WXBASE_PREFIX"
command -v valgrind >/dev/null || fail "valgrind is not on PATH"
cmake --build "$build" -j4 --target script_run_core script_wx_floor >/dev/null ||
  fail "building script_run_core and script_wx_floor in $build failed"
runner=$build/tools/script_run_core

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count() {
  local name=$1
  shift
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/$name.out" "$@" \
    >/dev/null 2>"$work/$name.log" || true
  [ -s "$work/$name.out" ] || { cat "$work/$name.log" >&2; fail "callgrind of $name failed"; }
}
count 0-startup "$runner" --budget 0 "$here/startup.js"
for js in "$here"/*.js; do
  name=$(basename "$js" .js)
  [ "$name" = startup ] && continue
  # The budget stops the run (exit code 1) after that many instructions.
  count "1-$name" "$runner" --budget 200000 "$js"
done
# Every function named in the counts: start-up's first, then those each
# further program adds, each group sorted by name (callgrind's own order
# follows the addresses, which the order changes, so a second run would
# always link again); callgrind's names of code without a symbol (0x...)
# are left out.
python3 - "$work" >"$work/order.txt" <<'PY'
import os, re, sys
seen = set()
for name in sorted(os.listdir(sys.argv[1])):
    if not name.endswith('.out'):
        continue
    found = set()
    for line in open(os.path.join(sys.argv[1], name), errors='replace'):
        m = re.match(r'^c?fn=\(\d+\) (\S+)', line)
        if m and not m.group(1).startswith('0x'):
            found.add(m.group(1))
    for function in sorted(found - seen):
        print(function)
    seen |= found
PY
[ -s "$work/order.txt" ] || fail "the counts named no function"
if ! cmp -s "$work/order.txt" "$order"; then
  cp "$work/order.txt" "$order"
fi
cmake --build "$build" -j4 --target script_run_core script_wx_floor >/dev/null ||
  fail "linking again in $build failed"
echo "order_startup: $(wc -l <"$order") functions in $order; script_run_core and script_wx_floor linked with it"
