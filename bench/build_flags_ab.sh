#!/usr/bin/env bash
# Compile cost of the sanitized test build on one tree under two sets of
# build choices, so that the effect of the choices is seen apart from the
# tree's growth:
#   current  the tree as it is (-Og -g1, test programs precompile their
#            library's outside headers and GoogleTest's)
#   before   the same tree with -O2 -g and test programs without precompiled
#            headers (the build before the house-keeping; the header clean-ups
#            of that work stay in, so this understates the difference)
#   nopch    the current flags, test programs without precompiled headers
#            (what the test programs' precompiled headers save or cost)
# Each variant: a fresh clone, an empty build folder, an empty CCACHE_DIR,
# `cmake --build --parallel 2` of TARGETS pinned to cores 0 and 1
# (taskset -c 0,1), wall and CPU times from GNU time, load before and after.
#   bench/build_flags_ab.sh [REPOSITORY [COMMIT]]
# TARGETS (default foundation_tests) and VARIANTS ("current before") choose
# what is built; KEEP=1 keeps the work folder.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
repository=${1:-$here}
commit=${2:-$(git -C "$repository" rev-parse HEAD)}
targets=${TARGETS:-foundation_tests}
variants=${VARIANTS:-current before}

work=$(mktemp -d "${TMPDIR:-/tmp}/bivane-build-ab-XXXXXX")
cleanup() { if [ "${KEEP:-0}" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi; }
trap cleanup EXIT
load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "machine $(nproc) cores; $(uptime)"

for v in $variants; do
  tree="$work/tree-$v"
  git clone --quiet --no-local "$repository" "$tree"
  git -C "$tree" checkout --quiet "$commit"
  case $v in
    current) ;;
    before)
      sed -i 's/add_compile_options(-Og -g1)/add_compile_options(-O2 -g)/' "$tree/cmake/Toolchain.cmake"
      sed -i 's/^\( *\)bivane_precompile_for(\${folder}_tests/\1# &/' "$tree/tests/CMakeLists.txt"
      grep -q 'add_compile_options(-O2 -g)' "$tree/cmake/Toolchain.cmake" || { echo "could not set -O2 -g" >&2; exit 2; }
      ;;
    nopch)
      sed -i 's/^\( *\)bivane_precompile_for(\${folder}_tests/\1# &/' "$tree/tests/CMakeLists.txt"
      ;;
    *) echo "VARIANTS: current, before or nopch, not $v" >&2; exit 2 ;;
  esac
  export CCACHE_DIR="$work/ccache-$v" CCACHE_BASEDIR="$tree"
  mkdir -p "$CCACHE_DIR"
  build="$tree/build/ab"
  (cd "$tree" && cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DBIVANE_SANITIZE=ON -DBIVANE_TSAN=OFF -DBIVANE_WERROR=OFF -DBIVANE_TESTS=ON) > "$work/$v-configure.log" 2>&1
  before=$(load)
  status=0
  # shellcheck disable=SC2086
  /usr/bin/time -f '%e %U %S' -o "$work/$v.time" taskset -c 0,1 \
    cmake --build "$build" --parallel 2 --target $targets > "$work/$v.log" 2>&1 || status=$?
  after=$(load)
  read -r wall user sys < <(tail -n 1 "$work/$v.time")
  printf '%-7s %s  wall %s (%d:%02d)  user %s s  sys %s s  exit %s  load before %s  after %s\n' \
    "$v" "$targets" "$wall" "$(( ${wall%.*} / 60 ))" "$(( ${wall%.*} % 60 ))" "$user" "$sys" "$status" "$before" "$after"
  [ "$status" = 0 ] || { echo "build failed, see $work/$v.log" >&2; KEEP=1; }
done
