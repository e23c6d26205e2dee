#!/usr/bin/env bash
# RTF documents as text: cligraspel on a long RTF document that LibreOffice
# writes (paragraphs of Latin, Cyrillic, Greek and Chinese words in several
# fonts, so that the file holds many "\uN" characters, font changes and
# "\'hh" bytes), against `unrtf --text`, as whole processes in one hyperfine
# run (warm page cache, 5 runs), then the peak memory of one run of each
# (GNU time). The texts are checked to hold the same ASCII words (unrtf
# writes "?" for most characters beyond its code page). Every file lives in
# one temporary folder, removed at the end.
#   bench/extractor/run_rtf_bench.sh [build-dir] [data-dir-parent] [paragraphs]
# The build needs only the program: cmake --build <build-dir> --target cligraspel
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
paragraphs=${3:-90000}
tool=$build/bin/cligraspel
[ -x "$tool" ] || { echo "build cligraspel first: cmake --build $build --target cligraspel" >&2; exit 2; }
for peer in hyperfine unrtf soffice; do
  command -v $peer > /dev/null || { echo "$peer is missing (scripts/install-deps)" >&2; exit 2; }
done
data=$(mktemp -d "${2:-/tmp}/bivane_bench_rtf.XXXXXX")
trap 'rm -rf "$data"' EXIT
python3 - "$data" "$paragraphs" <<'PY'
import random, sys
random.seed(148)
latin = ["".join(random.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 9))) for _ in range(3000)]
cyrillic = ["".join(random.choice("абвгдежзийклмнопрстуфхцчшщыэюя") for _ in range(random.randint(2, 9))) for _ in range(1000)]
greek = ["".join(random.choice("αβγδεζηθικλμνξοπρστυφχψω") for _ in range(random.randint(2, 9))) for _ in range(1000)]
chinese = ["".join(chr(random.randint(0x4E00, 0x9FA5)) for _ in range(random.randint(1, 3))) for _ in range(1000)]
fonts = ["Liberation Serif", "Liberation Sans", "DejaVu Sans", "DejaVu Serif", "Liberation Mono"]
styles = "".join('<style:style style:name="T%d" style:family="text"><style:text-properties style:font-name="%s" fo:font-weight="%s"/></style:style>' % (i, f, "bold" if i % 2 else "normal") for i, f in enumerate(fonts))
decls = "".join('<style:font-face style:name="%s" svg:font-family="\'%s\'"/>' % (f, f) for f in fonts)
out = []
for n in range(int(sys.argv[2])):
    words = []
    for k in range(14):
        r = random.random()
        pool = latin if r < 0.6 else cyrillic if r < 0.75 else greek if r < 0.88 else chinese
        words.append(random.choice(pool))
    span = random.randrange(len(fonts))
    out.append('<text:p>%s <text:span text:style-name="T%d">%s</text:span> %s</text:p>' % (" ".join(words[:5]), span, " ".join(words[5:9]), " ".join(words[9:])))
doc = '''<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:fo="urn:oasis:names:xsl-formatting-objects:xmlns:xsl-fo-compatible:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:font-face-decls>%s</office:font-face-decls><office:automatic-styles>%s</office:automatic-styles>
<office:body><office:text>%s</office:text></office:body></office:document>
''' % (decls, styles, "\n".join(out))
open(sys.argv[1] + "/a.fodt", "w", encoding="utf-8").write(doc)
PY
soffice --headless "-env:UserInstallation=file://$data/lo-profile" --convert-to rtf --outdir "$data" "$data/a.fodt" > /dev/null
ls -l "$data"
uptime
hyperfine --warmup 1 --runs 5 -N \
  "$tool -F $data/a.rtf --to $data/ours.txt" \
  "unrtf --text $data/a.rtf" \
  --export-json "$data/rtf.json" | cat
unrtf --text "$data/a.rtf" > "$data/peer.txt"
python3 - "$data" <<'PY'
import json, re, sys
d = sys.argv[1]
r = json.load(open(d + "/rtf.json"))["results"]
print("median time ratio %.3f (%.3f s against %.3f s)" % (r[0]["median"] / r[1]["median"], r[0]["median"], r[1]["median"]))
ours = open(d + "/ours.txt", encoding="utf-8").read().lstrip("\ufeff")
peer = open(d + "/peer.txt", encoding="cp1252", errors="replace").read()
peer = re.sub(r"(?m)^###.*$", "", peer).replace("-----------------", "", 1)
words = lambda t: re.findall(r"[a-z]+", t)
print("texts %s" % ("hold the same ASCII words" if words(ours) == words(peer) else "DIFFER"))
PY
ours=$(/usr/bin/time -f %M "$tool" -F "$data/a.rtf" --to "$data/ours.txt" 2>&1 >/dev/null | tail -1)
peer=$(/usr/bin/time -f %M unrtf --text "$data/a.rtf" 2>&1 >/dev/null | tail -1)
python3 -c "print('peak memory ratio %.2f (%s KB against %s KB)' % ($ours / $peer, $ours, $peer))"
uptime
