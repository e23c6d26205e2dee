#!/usr/bin/env bash
# Office documents as text: cligraspel on a docx and an odt of 200 000
# paragraphs each (about 50 MB of XML in the part), against docx2txt and
# odt2txt, as whole processes in one hyperfine run each (warm page cache,
# 5 runs), then the peak memory of one run of each (GNU time). odt2txt takes
# minutes on this size (its substitutions go over the whole text again and
# again): it runs once, timed by GNU time, beside our 5 runs. The texts are
# checked to hold the same words (white space removed, our signature off).
# Every file lives in one temporary folder, removed at the end.
#   bench/extractor/run_office_bench.sh [build-dir] [data-dir-parent]
# The build needs only the program: cmake --build <build-dir> --target cligraspel
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
tool=$build/bin/cligraspel
[ -x "$tool" ] || { echo "build cligraspel first: cmake --build $build --target cligraspel" >&2; exit 2; }
for peer in hyperfine docx2txt odt2txt; do
  command -v $peer > /dev/null || { echo "$peer is missing (scripts/install-deps)" >&2; exit 2; }
done
data=$(mktemp -d "${2:-/tmp}/bivane_bench_office.XXXXXX")
trap 'rm -rf "$data"' EXIT
python3 - "$data" <<'PY'
import random, sys, zipfile
random.seed(147)
words = ["".join(random.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 9))) for _ in range(5000)]
paragraphs = [" ".join(random.choice(words) for _ in range(12)) for _ in range(200000)]
W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
body = "".join('<w:p><w:pPr><w:pStyle w:val="Normal"/></w:pPr><w:r><w:rPr><w:lang w:val="en-GB"/></w:rPr><w:t xml:space="preserve">%s</w:t></w:r></w:p>' % p for p in paragraphs)
with zipfile.ZipFile(sys.argv[1] + "/a.docx", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
    z.writestr("word/document.xml", '<?xml version="1.0" encoding="UTF-8"?><w:document %s><w:body>%s</w:body></w:document>' % (W, body))
T = 'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"'
body = "".join('<text:p text:style-name="Standard">%s<text:span text:style-name="T1"> end</text:span></text:p>' % p for p in paragraphs)
with zipfile.ZipFile(sys.argv[1] + "/a.odt", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("mimetype", "application/vnd.oasis.opendocument.text", compress_type=zipfile.ZIP_STORED)
    z.writestr("content.xml", '<?xml version="1.0" encoding="UTF-8"?><office:document-content %s><office:body><office:text>%s</office:text></office:body></office:document-content>' % (T, body))
PY
ls -l "$data"
unzip -l "$data/a.docx" | tail -1
unzip -l "$data/a.odt" | tail -1
uptime
hyperfine --warmup 1 --runs 5 -N \
  "$tool -F $data/a.docx --to $data/ours-docx.txt" \
  "docx2txt $data/a.docx $data/peer-docx.txt" \
  --export-json "$data/docx.json" | cat
hyperfine --warmup 1 --runs 5 -N \
  "$tool -F $data/a.odt --to $data/ours-odt.txt" \
  --export-json "$data/odt.json" | cat
odt_peer=$(/usr/bin/time -f "%e %M" odt2txt --encoding=UTF-8 "--output=$data/peer-odt.txt" "$data/a.odt" 2>&1 >/dev/null | tail -1)
echo "odt2txt once: $odt_peer (seconds, KB)"
python3 - "$data" "${odt_peer%% *}" <<'PY'
import json, re, sys
d = sys.argv[1]
odt_peer_seconds = float(sys.argv[2])
for kind in ("docx", "odt"):
    r = json.load(open("%s/%s.json" % (d, kind)))["results"]
    peer = r[1]["median"] if kind == "docx" else odt_peer_seconds
    print("%s median time ratio %.3f (%.3f s against %.3f s)" % (kind, r[0]["median"] / peer, r[0]["median"], peer))
    ours = re.sub(r"\s+", "", open("%s/ours-%s.txt" % (d, kind), encoding="utf-8").read().lstrip("\ufeff"))
    peer = re.sub(r"\s+", "", open("%s/peer-%s.txt" % (d, kind), encoding="utf-8").read())
    print("%s texts %s" % (kind, "hold the same words" if ours == peer else "DIFFER"))
PY
ours=$(/usr/bin/time -f %M "$tool" -F "$data/a.docx" --to "$data/ours-docx.txt" 2>&1 >/dev/null | tail -1)
peer=$(/usr/bin/time -f %M docx2txt "$data/a.docx" "$data/peer-docx.txt" 2>&1 >/dev/null | tail -1)
python3 -c "print('docx peak memory ratio %.2f (%s KB against %s KB)' % ($ours / $peer, $ours, $peer))"
ours=$(/usr/bin/time -f %M "$tool" -F "$data/a.odt" --to "$data/ours-odt.txt" 2>&1 >/dev/null | tail -1)
peer=${odt_peer##* }
python3 -c "print('odt peak memory ratio %.2f (%s KB against %s KB)' % ($ours / $peer, $ours, $peer))"
uptime
