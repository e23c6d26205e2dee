#!/usr/bin/env bash
# Word binary documents as text: cligraspel on a 200-page .doc that
# LibreOffice writes from a generated source (paragraphs of Latin, Cyrillic
# and Greek words, a page break every ten paragraphs, some words in a second
# font), against antiword and catdoc, as whole processes in one hyperfine run
# (warm page cache, 5 runs), then the peak memory of one run of each (GNU
# time). The texts are checked to hold the same words. Every file lives in
# one temporary folder, removed at the end.
#   bench/extractor/run_doc_bench.sh [build-dir] [data-dir-parent] [pages]
# The build needs only the program: cmake --build <build-dir> --target cligraspel
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
pages=${3:-200}
tool=$build/bin/cligraspel
[ -x "$tool" ] || { echo "build cligraspel first: cmake --build $build --target cligraspel" >&2; exit 2; }
for peer in hyperfine antiword catdoc soffice; do
  command -v $peer > /dev/null || { echo "$peer is missing (scripts/install-deps)" >&2; exit 2; }
done
data=$(mktemp -d "${2:-/tmp}/bivane_bench_doc.XXXXXX")
trap 'rm -rf "$data"' EXIT
python3 - "$data" "$pages" <<'PY'
import random, sys
random.seed(150)
latin = ["".join(random.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 9))) for _ in range(3000)]
cyrillic = ["".join(random.choice("абвгдежзийклмнопрстуфхцчшщыэюя") for _ in range(random.randint(2, 9))) for _ in range(1000)]
greek = ["".join(random.choice("αβγδεζηθικλμνξοπρστυφχψω") for _ in range(random.randint(2, 9))) for _ in range(1000)]
out = []
for n in range(int(sys.argv[2]) * 10):
    words = []
    for k in range(60):
        r = random.random()
        words.append(random.choice(latin if r < 0.7 else cyrillic if r < 0.85 else greek))
    style = ' text:style-name="Break"' if n % 10 == 0 and n else ''
    out.append('<text:p%s>%s <text:span text:style-name="T1">%s</text:span> %s</text:p>' % (style, " ".join(words[:20]), " ".join(words[20:30]), " ".join(words[30:])))
doc = '''<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:fo="urn:oasis:names:xsl-formatting-objects:xmlns:xsl-fo-compatible:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:font-face-decls><style:font-face style:name="Liberation Mono" svg:font-family="'Liberation Mono'"/></office:font-face-decls>
<office:automatic-styles><style:style style:name="T1" style:family="text"><style:text-properties style:font-name="Liberation Mono" fo:font-weight="bold"/></style:style>
<style:style style:name="Break" style:family="paragraph"><style:paragraph-properties fo:break-before="page"/></style:style></office:automatic-styles>
<office:body><office:text>%s</office:text></office:body></office:document>
''' % "\n".join(out)
open(sys.argv[1] + "/a.fodt", "w", encoding="utf-8").write(doc)
PY
soffice --headless "-env:UserInstallation=file://$data/lo-profile" --convert-to doc --outdir "$data" "$data/a.fodt" > /dev/null
ls -l "$data"
uptime
hyperfine --warmup 1 --runs 5 -N \
  "$tool -F $data/a.doc --to $data/ours.txt" \
  "antiword -m UTF-8.txt $data/a.doc" \
  "catdoc -d utf-8 $data/a.doc" \
  --export-json "$data/doc.json" | cat
antiword -m UTF-8.txt "$data/a.doc" > "$data/antiword.txt"
catdoc -d utf-8 "$data/a.doc" > "$data/catdoc.txt"
python3 - "$data" <<'PY'
import json, sys
d = sys.argv[1]
r = json.load(open(d + "/doc.json"))["results"]
print("median time ratio %.3f against antiword (%.3f s against %.3f s), %.3f against catdoc (%.3f s)" % (
    r[0]["median"] / r[1]["median"], r[0]["median"], r[1]["median"], r[0]["median"] / r[2]["median"], r[2]["median"]))
words = lambda name: open(d + "/" + name, encoding="utf-8").read().lstrip("\ufeff").split()
ours = words("ours.txt")
for peer in ("antiword.txt", "catdoc.txt"):
    print("%s: texts %s" % (peer, "hold the same words" if words(peer) == ours else "DIFFER"))
PY
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
ours=$(peak "$tool" -F "$data/a.doc" --to "$data/ours.txt")
antiword=$(peak antiword -m UTF-8.txt "$data/a.doc")
catdoc=$(peak catdoc -d utf-8 "$data/a.doc")
python3 -c "print('peak memory ratio %.2f against antiword (%s KB against %s KB), %.2f against catdoc (%s KB)' % ($ours / $antiword, $ours, $antiword, $ours / $catdoc, $catdoc))"
uptime
