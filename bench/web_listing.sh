#!/bin/bash
# A folder of COUNT files (default 100000) on vsftpd listed through the web
# file system's list_contents (the transfer, the parse and the site's listing
# cache and the contents handed back) against the curl command,
# which only transfers the same LIST, in the same run. Times by hyperfine
# (warm cache, 5 runs each), peak memory by GNU time; the count of entries
# ours reports must be the count of lines curl received.
#   bench/web_listing.sh [COUNT]   (after building build/bench)
set -euo pipefail
count=${1:-100000}
bench=$(cd "$(dirname "$0")/.." && pwd)/build/bench/bench/bench_web_listing
[ -x "$bench" ] || { echo "build bench_web_listing first (bench/README.md)" >&2; exit 2; }
root=$(mktemp -d /tmp/bivane-bench-listing-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
source "$(dirname "$0")/web_servers.sh"

mkdir -p "$root/ftp/dir"
/usr/bin/python3 - "$root/ftp/dir" "$count" <<'PY'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    with open(os.path.join(folder, "file-%06d.txt" % i), "wb") as f:
        f.write(b"x" * (i % 97))
PY

port=$(free_port)
start_vsftpd "$root" "$port"
wait_port "$port"

url=ftp://127.0.0.1:$port/dir
ours=$("$bench" "$url")
lines=$(curl -s "$url/" | wc -l)
echo "ours: $ours; curl: $lines lines"
[ "$ours" = "$count entries" ] && [ "$lines" = "$count" ] || { echo "the listings differ" >&2; exit 1; }
hyperfine -w 1 -r 5 -N "$bench $url" "curl -s $url/ -o /dev/null"
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
echo "peak KiB: ours $(peak "$bench" "$url"), curl $(peak curl -s "$url/" -o /dev/null)"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
