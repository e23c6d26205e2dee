#!/usr/bin/env bash
# Build times of scripts/test (configure, build every target, run every test)
# on a fresh clone, as bench/NOTES.md's Build table records them:
#   cold  an empty build folder and an empty, separate CCACHE_DIR
#   warm  an empty build folder again, with the cache the cold run filled
#         (what a CI job that keeps its compiler cache sees)
# each on all cores and on two (taskset -c 0,1), the load averages printed
# before and after each run. Takes tens of minutes: run it on a quiet machine.
#   bench/build_times.sh [REPOSITORY [COMMIT]]     (default: this tree, HEAD)
# CORES="all two" and RUNS="cold warm" choose what is measured; KEEP=1 keeps
# the work folder (clone, caches, logs).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
repository=${1:-$here}
commit=${2:-$(git -C "$repository" rev-parse HEAD)}
cores=${CORES:-all two}
runs=${RUNS:-cold warm}

work=$(mktemp -d "${TMPDIR:-/tmp}/bivane-build-times-XXXXXX")
cleanup() { if [ "${KEEP:-0}" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi; }
trap cleanup EXIT

git clone --quiet --no-local "$repository" "$work/tree"
git -C "$work/tree" checkout --quiet "$commit"
# The XML conformance suite is looked for beside the tree: show it the one
# beside this tree, so that the test run is the whole one.
for shared in "$here/../shared" "$here/../../shared"; do
  if [ -f "$shared/conformance/xmlts/xmlconf.xml" ]; then
    ln -s "$(cd "$shared" && pwd)" "$work/shared"
    break
  fi
done
echo "tree $(git -C "$work/tree" log -1 --format='%h %s' | cut -c1-72)"
echo "machine $(nproc) cores; $(uptime)"

load() { cut -d' ' -f1-3 /proc/loadavg; }

for c in $cores; do
  case $c in
    all) pin=() ;;
    two) pin=(taskset -c 0,1) ;;
    *) echo "CORES: all or two, not $c" >&2; exit 2 ;;
  esac
  export CCACHE_DIR="$work/ccache-$c"
  rm -rf "$CCACHE_DIR"
  mkdir -p "$CCACHE_DIR"
  for r in $runs; do
    case $r in
      cold) rm -rf "$CCACHE_DIR"; mkdir -p "$CCACHE_DIR" ;;
      warm) ;;
      *) echo "RUNS: cold or warm, not $r" >&2; exit 2 ;;
    esac
    build="$work/tree/build/times-$c-$r"
    rm -rf "$build"
    log="$work/$c-$r.log"
    before=$(load)
    status=0
    (cd "$work/tree" && /usr/bin/time -f '%e %U %S' -o "$work/$c-$r.time" "${pin[@]}" bash scripts/test "$build") \
      > "$log" 2>&1 || status=$?
    after=$(load)
    read -r wall user sys < <(tail -n 1 "$work/$c-$r.time")
    tests=$(grep -oE 'Total Test time \(real\) = +[0-9.]+ sec' "$log" | grep -oE '[0-9.]+ sec' || echo "?")
    hits=$(ccache -s 2>/dev/null | grep -E '^ +Hits:' | head -n 1 | sed 's/^ *//' || true)
    printf '%-4s %-4s wall %s (%d:%02d)  user %s s  sys %s s  tests %s  exit %s  load before %s  after %s  ccache %s\n' \
      "$c" "$r" "$wall" "$(( ${wall%.*} / 60 ))" "$(( ${wall%.*} % 60 ))" "$user" "$sys" "$tests" "$status" \
      "$before" "$after" "$hits"
    [ "$status" = 0 ] || { echo "scripts/test failed, see $log" >&2; KEEP=1; }
  done
done
