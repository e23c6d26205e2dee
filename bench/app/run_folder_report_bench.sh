#!/usr/bin/env bash
# The folder report against diff -rq and rsync's dry runs, as whole
# processes on the same trees (warm cache, hyperfine), and their peak RSS
# (GNU time -v); the item lines of our report must be diff -rq's.
#   bench/app/run_folder_report_bench.sh [FILES] [BYTES_PER_FILE] [WORK]
# Defaults: 20000 files of 4096 bytes per side (80 MB), in a folder of
# /tmp. One file in ten of the right side changed at equal size (a later
# date, so that metadata tell it as rsync -an does), 1% removed, 1% added.
# Two runs of ours: the default options (sub-reports on: to standard output
# none is made) and sub-reports off by a settings file (the XML export's
# sub-report format "none", 9). RUNS (5) sets hyperfine's runs; RUNS=1
# times one run of each with GNU time only (for the 10^6-item trees).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
files=${1:-20000}
size=${2:-4096}
work=${3:-$(mktemp -d /tmp/bivane-folder-bench-XXXXXX)}
bivane=${BIVANE:-$root/build/bench/bin/bivane}
[ -x "$bivane" ] || { echo "no $bivane: build build/bench first" >&2; exit 2; }
# A tree over a static wxBase links bivane in the order of its own start-up
# (bench/script/order_startup.sh, which also runs a small folder report); a
# fresh configure leaves that order empty, so it is written here first.
build=$(cd "$(dirname "$bivane")/.." && pwd)
if grep -q '^BIVANE_SYMBOL_ORDER_FILE:FILEPATH=.' "$build/CMakeCache.txt" 2>/dev/null &&
  [ ! -s "$build/symbol_order_bivane.txt" ]; then
  "$root/bench/script/order_startup.sh" "$build" bivane
fi
mkdir -p "$work" && cd "$work"
if [ ! -d a ]; then
  python3 - "$files" "$size" <<'EOF'
import os, random, sys
files, size = int(sys.argv[1]), int(sys.argv[2])
random.seed(7)
for n in range(files):
    sub = "d%03d/e%02d" % (n // 400, (n // 20) % 20)
    for side in ("a", "b"):
        os.makedirs(os.path.join(side, sub), exist_ok=True)
    block = bytes(random.getrandbits(8) for _ in range(min(size, 64)))
    data = (block * (size // len(block) + 1))[:size]
    name = os.path.join(sub, "f%06d.bin" % n)
    if n % 100 != 1:
        open(os.path.join("a", name), "wb").write(data)
    if n % 100 == 2:
        continue
    if n % 10 == 3:
        data = data[:-1] + bytes([data[-1] ^ 0xFF])
    open(os.path.join("b", name), "wb").write(data)
EOF
  find a b -exec touch -d '2024-01-01 10:00' {} +
  find b -name 'f*3.bin' -exec touch -d '2024-02-01 10:00' {} +
fi
# The settings file of the run with sub-reports off.
if [ ! -f off.xml ]; then
  "$bivane" -q --app-settings-file "$work/off.xml" a a > /dev/null 2>&1 || true
  python3 - "$work/off.xml" <<'EOF'
import sys
path = sys.argv[1]
text = open(path, encoding="utf-8-sig").read()
item = ('<item key="xml_export" class="QxBivaneDocumentXmlExportOptions" unique_format="4" tree_subset_scope="0" '
        'folder_report_title="" file_report_title="" for_folders="no" sub_reports_format="9" embed_file_reports="no" '
        'post_process_with_xsl="" natural_extension="" generate_artwork="yes" ><output_options access_mode="0" >'
        '<location output="no" title="" ><saving-encoding-props encoding="65535" line_delimiter="100" '
        'use_signature="yes" allow_approximations="no" /><loading-encoding-props encoding="65535" '
        'line_delimiter="100" use_signature="yes" allow_approximations="no" /></location></output_options></item>')
assert '<item key="xml_export" />' in text
open(path, "w", encoding="utf-8-sig").write(text.replace('<item key="xml_export" />', item))
EOF
fi
off="$bivane -q --app-settings-file $work/off.xml a b"
lines() { grep -E '^(Only in |Files .* differ$|File .* is a )' | sed "s#$work/##g" | sort; }
$off | lines > ours-off.txt || true
"$bivane" -q a b | lines > ours.txt || true
cmp -s ours.txt ours-off.txt || { echo "sub-reports change the report's items" >&2; exit 1; }
diff -rq a b | lines > theirs.txt || true
if ! cmp -s ours.txt theirs.txt; then
  echo "the report's items are not diff -rq's:" >&2
  diff ours.txt theirs.txt | head >&2
  exit 1
fi
echo "items agree: $(wc -l < ours.txt) lines"
runs=${RUNS:-5}
[ "${RSS_ONLY:-}" = 1 ] || [ "$runs" = 1 ] || hyperfine --warmup 1 --runs "$runs" -i -N \
  "$off" "$bivane -q a b" "diff -rq a b" "rsync -an --delete a/ b/" "rsync -anc --delete a/ b/"
set +e
for command in "$off" "$bivane -q a b" "diff -rq a b" "rsync -an --delete a/ b/" "rsync -anc --delete a/ b/"; do
  measured=$(/usr/bin/time -v $command 2>&1 >/dev/null |
             sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): /wall /p; s/.*Maximum resident set size (kbytes): /peak RSS kB /p' |
             tr '\n' ' ')
  echo "$measured: $command"
done
echo "load: $(cut -d' ' -f1 /proc/loadavg)"
