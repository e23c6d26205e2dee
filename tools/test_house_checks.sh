#!/usr/bin/env bash
# The house checks judged on the tree and on copies of it with one fault
# planted each: every check passes on the tree and fails on its plant.
#   tools/test_house_checks.sh [ROOT]
set -uo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/house-checks.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# A copy of what the checks read: the map, the tools and the sources.
copy_tree() {
  local to=$1
  mkdir -p "$to"
  (cd "$root" && tar cf - docs tools tests bench fuzz third_party/scintilla/CMakeLists.txt \
     platform foundation script xml diff vfs options documents app 2>/dev/null) | tar xf - -C "$to"
}

expect() {  # expect pass|fail LABEL CHECK TREE
  local want=$1 label=$2 check=$3 tree=$4 out rc
  out=$(python3 "$tree/tools/$check" "$tree" 2>&1)
  rc=$?
  if { [ "$want" = pass ] && [ $rc -ne 0 ]; } || { [ "$want" = fail ] && [ $rc -eq 0 ]; }; then
    echo "FAILED: $label: $check should $want, exit code $rc"
    echo "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    local verb=passes
    [ "$want" = fail ] && verb=fails
    echo "ok: $label: $check $verb${out:+: $(head -1 <<<"$out")}"
  fi
}

for check in check_layers.py check_map_names.py check_self_deletes.py; do
  expect pass "the tree" "$check" "$root"
done

# An upward include: the foundation includes the application.
t=$work/upward; copy_tree "$t"
printf '#include "app/app_batch.h"\n' >"$t/foundation/io/planted.cpp"
expect fail "a planted upward include" check_layers.py "$t"

# A sideways include between libraries that do not stand on each other.
t=$work/sideways; copy_tree "$t"
printf '#include "vfs/vfs_uri.h"\n' >"$t/diff/planted.cpp"
expect fail "a planted include of vfs/ in diff/" check_layers.py "$t"

# The process runners, which share app/ with the application, include a
# document type that only the application stands on.
t=$work/processes; copy_tree "$t"
printf '#include "documents/text/doc_text_document.h"\n' >>"$t/app/app_process.cpp"
expect fail "a planted include of documents/text/ in app_processes" check_layers.py "$t"

# A foundation layer that includes one below it.
t=$work/layer; copy_tree "$t"
printf '#include "foundation/io/qel_file.h"\n' >"$t/foundation/concurrency/planted.cpp"
expect fail "a planted include of io/ in concurrency/" check_layers.py "$t"

# A self-deleting object that counts by hand.
t=$work/delete; copy_tree "$t"
printf 'struct Planted { int n = 1; void release() { if (--n == 0) delete this; } };\n' \
  >"$t/documents/planted.h"
expect fail "a planted delete this" check_self_deletes.py "$t"

# A count of its own dropped by hand.
t=$work/fetch_sub; copy_tree "$t"
printf '#include <atomic>\ninline bool planted_drop(std::atomic<int>& n) { return n.fetch_sub(1) == 1; }\n' \
  >"$t/vfs/planted.h"
expect fail "a planted fetch_sub(1" check_self_deletes.py "$t"

# A library folder the map does not list.
t=$work/unlisted; copy_tree "$t"
mkdir -p "$t/documents/planted"
printf 'bivane_add_library(documents_planted LINK documents)\n' >"$t/documents/planted/CMakeLists.txt"
expect fail "a library folder the map does not list" check_map_names.py "$t"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) judged wrongly"
  exit 1
fi
