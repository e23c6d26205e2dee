#!/usr/bin/env bash
# Writes the start-up link order of the source-control listing's benchmark
# in the benchmark tree over a static wxBase (BIVANE_WXBASE_PREFIX,
# cmake/Dependencies.cmake) and links it again with it: the functions
# callgrind sees one listing of a small generated repository run (the
# program's entry and the C run-time's start first, then every function the
# run names, sorted by name), one mangled name a line, into the program's
# own order file (symbol_order_scc_listing.txt beside the tree's order;
# bench/CMakeLists.txt). lld puts them side by side at the start of the
# code, so a run faults in a few dense pages instead of pages all over the
# program. Names that later change are passed over by the link; running
# this again brings the order up to date.
#   bench/vfs/order_scc_listing.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench-static}

fail() {
  echo "order_scc_listing: $*" >&2
  exit 1
}

grep -q '^BIVANE_WXBASE_PREFIX:PATH=.' "$build/CMakeCache.txt" 2>/dev/null ||
  fail "$build was not configured with BIVANE_WXBASE_PREFIX"
command -v valgrind >/dev/null || fail "valgrind is not on PATH"
cmake --build "$build" -j4 --target bench_vfs_scc_listing >/dev/null ||
  fail "building bench_vfs_scc_listing in $build failed"
tool=$build/bench/bench_vfs_scc_listing
order=$build/symbol_order_scc_listing.txt
export BIVANE_SCC_DEFINITIONS=$root/data/scc

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tool" generate "$work/repo" 2000 || fail "generating the repository failed"
valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/list.out" "$tool" list "$work/repo" \
  >"$work/list.txt" 2>"$work/list.log" || { cat "$work/list.log" >&2; fail "callgrind of the listing failed"; }
grep -q '^2051 folders$' "$work/list.txt" || fail "the listing cached $(cat "$work/list.txt"), not git's 2050 trees and the root"
python3 - "$work/list.out" "$work/order.txt" <<'PY'
import re, sys
first = ['_start', 'deregister_tm_clones', 'register_tm_clones', '__do_global_dtors_aux', 'frame_dummy']
found = set()
for line in open(sys.argv[1], errors='replace'):
    m = re.match(r'^c?fn=\(\d+\) (\S+)', line)
    if m and not m.group(1).startswith('0x'):
        found.add(m.group(1))
with open(sys.argv[2], 'w') as out:
    for function in first + sorted(found - set(first)):
        print(function, file=out)
PY
cmp -s "$work/order.txt" "$order" || cp "$work/order.txt" "$order"
cmake --build "$build" -j4 --target bench_vfs_scc_listing >/dev/null || fail "linking again in $build failed"
echo "order_scc_listing: $(wc -l <"$order") functions in $order; bench_vfs_scc_listing linked with it"
