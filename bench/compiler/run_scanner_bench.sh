#!/usr/bin/env bash
# Scanner benchmark: tools/scan_file with the C-like description (compiled
# by the scanner builder at start) over 200 MB of concatenated system
# headers (ISO-8859-1), printing its tokens, and with the token renamer on
# (-r -q: the renamer runs, nothing is printed), against the flex scanner of
# the same rules (tests/compiler/data/c_states.l, cc -O2) printing its
# tokens, as whole processes in the same job (hyperfine, warm cache; peak
# memory with /usr/bin/time, the median of 5 runs); the token streams are
# compared first ("end id kind": our tokens start where the lexer stood
# before them). The executable is also written once (-w) and read at start
# (-t), as a program loads compiled descriptions. Then the INI description with phrases (-p -q) over 100 MB of
# generated INI files against python3's configparser reading the same file
# (recorded only; one run each, configparser prints its key count).
# In a tree over a static wxBase whose start-up order files are empty (a
# fresh configure), bench/script/order_startup.sh writes them first.
#   bench/compiler/run_scanner_bench.sh [build-dir] [data-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
data=${2:-/tmp/bivane_bench_scanner}
ours=$build/tools/scan_file
[ -x "$ours" ] || { echo "build scan_file first: cmake --build $build --target scan_file" >&2; exit 2; }
# A tree over a static wxBase links scan_file in the order of its own
# start-up (bench/script/order_startup.sh); the order files are not kept in
# the repository and a fresh configure makes them empty, so they are written
# here, from this tree's own runs, before anything is measured.
if grep -q '^BIVANE_SYMBOL_ORDER_FILE:FILEPATH=.' "$build/CMakeCache.txt" 2>/dev/null &&
  [ ! -s "$build/symbol_order_scan_file.txt" ]; then
  "$root/bench/script/order_startup.sh" "$build"
fi
mkdir -p "$data"
cd "$data"
flex -o c.c "$root/tests/compiler/data/c_states.l" && cc -O2 -o cflex c.c
. "$root/bench/compiler/headers_input.sh"
if [ ! -f input.ini ]; then
  python3 "$root/tests/compiler/data/ini_judge.py" generate ini.d 2000 7
  : > input.ini
  i=0
  # Every section header numbered, so that no section repeats: about 100 MB.
  while [ "$(stat -c %s input.ini)" -lt 100000000 ]; do
    cat ini.d/*.ini | awk -v copy=$i '/^\[.*\][ \t]*$/ { sub(/\]/, " " copy "." n++ "]") } 1' >> input.ini
    i=$((i + 1))
  done
  rm -rf ini.d
fi
uptime
"$ours" -d c input.h | awk '$1 == "T" && $4 != 0 { print $2 + $3, $4, $5 }' > ours.out
./cflex < input.h | awk '{ print $1 + $2, $3, $4 }' > flex.out
cmp ours.out flex.out && echo "scan_file and flex: the same $(wc -l < ours.out) tokens"
rm -f ours.out flex.out
peak() {
  local label=$1 input=$2
  shift 2
  for _ in 1 2 3 4 5; do /usr/bin/time -f %M -o peak.txt "$@" < "$input" > /dev/null; cat peak.txt; done |
    sort -n | sed -n 3p | sed "s/^/$label peak (KB): /"
}
peak "ours, tokens printed" /dev/null "$ours" -d c input.h
peak "ours with the renamer" /dev/null "$ours" -d c -r -q input.h
"$ours" -d c -w c.exe
peak "ours, executable loaded, tokens printed" /dev/null "$ours" -d c -t c.exe input.h
peak "ours, executable loaded, with the renamer" /dev/null "$ours" -d c -r -q -t c.exe input.h
peak "flex" input.h ./cflex
hyperfine --warmup 1 --runs 5 --export-json scanner.json "$ours -d c input.h > /dev/null" \
  "./cflex < input.h > /dev/null" "$ours -d c -r -q input.h" "$ours -d c -r -q -t c.exe input.h" 2>&1 |
  grep -E 'Benchmark|Time'
python3 - scanner.json <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print("scan_file / flex: %.2f" % (r[0]["median"] / r[1]["median"]))
print("scan_file with the renamer / flex: %.2f" % (r[2]["median"] / r[1]["median"]))
print("scan_file with the renamer, executable loaded / flex: %.2f" % (r[3]["median"] / r[1]["median"]))
PY
# hyperfine runs each command's runs together, so a change of load between
# them moves the ratios: the same four commands interleaved, 7 rounds, each
# round in a turned order, compared by their medians.
python3 - "$ours" <<'PY'
import statistics, subprocess, sys, time
ours = sys.argv[1]
commands = {
    "flex": ("./cflex", "input.h", []),
    "printing": (ours, None, ["-d", "c", "input.h"]),
    "renamer": (ours, None, ["-d", "c", "-r", "-q", "input.h"]),
    "renamer, loaded": (ours, None, ["-d", "c", "-r", "-q", "-t", "c.exe", "input.h"]),
}
names = list(commands)
times = {name: [] for name in names}
for round in range(7):
    for name in names[round % len(names):] + names[:round % len(names)]:
        program, stdin, args = commands[name]
        with open(stdin or "/dev/null", "rb") as source:
            start = time.perf_counter()
            subprocess.run([program] + args, stdin=source, stdout=subprocess.DEVNULL, check=True)
            times[name].append(time.perf_counter() - start)
flex = statistics.median(times["flex"])
for name in names:
    median = statistics.median(times[name])
    print("interleaved %s: median %.2f s (%.2f-%.2f), %.2f of flex" %
          (name, median, min(times[name]), max(times[name]), median / flex))
PY
cat > read_ini.py <<'PY'
import configparser, sys
p = configparser.ConfigParser(allow_no_value=True, interpolation=None)
p.optionxform = str
with open(sys.argv[1], encoding="utf-8") as f:
    p.read_file(f)
print(sum(len(p[s]) for s in p.sections()))
PY
# configparser takes minutes and gigabytes here: one timed run of each,
# and the keys counted on both sides.
/usr/bin/time -f "ours, INI phrases: %e s, peak %M KB" "$ours" -d ini -p -q input.ini
/usr/bin/time -f "configparser: %e s, peak %M KB" python3 read_ini.py input.ini
"$ours" -d ini -p input.ini | awk '$1 == "S" && $2 == 1 { k++ } END { print "ours: " k " keys" }'
uptime
