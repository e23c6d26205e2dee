#!/usr/bin/env bash
# Settings file benchmark: start-up's QxClientConfiguration::load of a
# generated settings file (100 option sets of 50 file types, full
# most-recently-used lists; about 5 MB) against `xmllint --noout`, and a load
# followed by the write of the whole file against `xmllint --format` writing
# the same file, all whole processes on the same file in the same run.
# Times with hyperfine (warm cache, 10 runs); prints the median ratios.
# Targets: load at most 2x xmllint --noout, write at most 1.5x xmllint
# --format. The data folder is deleted at the end.
#   bench/options/run_settings_bench.sh [build-dir] [data-dir]
# The build needs only the benchmark:
#   cmake --build <build-dir> --target bench_options_settings
# (a Release build with -DBIVANE_BENCH=ON, without sanitizers).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
data=${2:-/tmp/bivane_bench_settings}
tool=$build/bench/bench_options_settings
[ -x "$tool" ] || { echo "build it first: cmake --build $build --target bench_options_settings" >&2; exit 2; }
command -v hyperfine > /dev/null || { echo "hyperfine is missing (scripts/install-deps)" >&2; exit 2; }
mkdir -p "$data"
trap 'rm -rf "$data"' EXIT
cd "$data"
uptime
"$tool" generate settings.xml
echo "== $(wc -c < settings.xml) bytes, $(grep -o '<item ' settings.xml | wc -l) items"
xmllint --noout settings.xml
# Our write of what we read gives the file back (a load changes nothing but
# the order of the keyed items).
"$tool" write settings.xml ours.xml
python3 "$root/tools/settings_sorted_compare.py" settings.xml ours.xml &&
  echo "load + write gives the file back (keyed items sorted)"
hyperfine -N --warmup 2 --runs 10 --export-json load.json \
  "$tool load settings.xml" "xmllint --noout settings.xml" 2>&1 | grep -v '^ *$'
hyperfine --warmup 2 --runs 10 --export-json write.json \
  "$tool write settings.xml ours.xml" "xmllint --format settings.xml > lint.xml" 2>&1 | grep -v '^ *$'
python3 - <<'PY'
import json
for name, target, peer in (("load", 2.0, "xmllint --noout"), ("write", 1.5, "xmllint --format")):
    r = json.load(open(name + ".json"))["results"]
    ratio = r[0]["median"] / r[1]["median"]
    print("%s: median ratio (ours / %s) %.2f (%.1f ms against %.1f ms), target %.1f: %s"
          % (name, peer, ratio, r[0]["median"] * 1000, r[1]["median"] * 1000, target,
             "met" if ratio <= target else "NOT met"))
PY
uptime
