#!/bin/bash
# The web plug-in's transfers against the curl command, the same libcurl,
# on the same servers and file over loopback: a download and an upload of a
# SIZE_MB file (default 1024) from vsftpd and from lighttpd (WebDAV PUT).
# Times by hyperfine (warm cache, 5 runs each), peak memory by GNU time;
# every copy is compared with the source (cmp).
#   bench/web_transfer.sh [SIZE_MB]   (after building build/bench)
set -euo pipefail
size_mb=${1:-1024}
bench=$(cd "$(dirname "$0")/.." && pwd)/build/bench/bench/bench_web_transfer
[ -x "$bench" ] || { echo "build bench_web_transfer first (bench/README.md)" >&2; exit 2; }
root=$(mktemp -d /tmp/bivane-bench-web-XXXXXX)
# Downloads land in memory, so that the disk's write-back does not time them.
got=$(mktemp -d /dev/shm/bivane-bench-web-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$root" "$got"
}
trap cleanup EXIT
source "$(dirname "$0")/web_servers.sh"

mkdir -p "$root/ftp/up" "$root/www/up"
chmod 0777 "$root/ftp/up"
head -c $((size_mb << 20)) /dev/urandom > "$root/big.bin"
cp "$root/big.bin" "$root/ftp/big.bin"
cp "$root/big.bin" "$root/www/big.bin"

ftp_port=$(free_port)
start_vsftpd "$root" "$ftp_port" YES
http_port=$(free_port)
cat > "$root/lighttpd.conf" <<CONF
server.document-root = "$root/www"
server.bind = "127.0.0.1"
server.port = $http_port
server.modules += ("mod_webdav")
webdav.activate = "enable"
webdav.is-readonly = "disable"
server.errorlog = "$root/lighttpd.log"
server.max-request-size = 0
CONF
timeout 3600 /usr/sbin/lighttpd -D -f "$root/lighttpd.conf" > "$root/lighttpd.out" 2>&1 &
pids+=($!)
wait_port "$ftp_port" && wait_port "$http_port"

ftp=ftp://127.0.0.1:$ftp_port
http=http://127.0.0.1:$http_port
check() { cmp "$1" "$root/big.bin" || { echo "copy differs: $1" >&2; exit 1; }; }
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

for server in ftp http; do
  base=${!server}
  echo "== $server download"
  hyperfine -w 1 -r 5 -N \
    "$bench get $base/big.bin $got/ours.bin" \
    "curl -s -o $got/curl.bin $base/big.bin"
  check "$got/ours.bin"; check "$got/curl.bin"
  echo "peak KiB: ours $(peak "$bench" get "$base/big.bin" "$got/ours.bin"), curl $(peak curl -s -o "$got/curl.bin" "$base/big.bin")"
  echo "== $server upload"
  hyperfine -w 1 -r 5 -N \
    --prepare "rm -f $root/ftp/up/ours.bin $root/ftp/up/curl.bin $root/www/up/ours.bin $root/www/up/curl.bin" \
    "$bench put $root/big.bin $base/up/ours.bin" \
    "curl -s -T $root/big.bin $base/up/curl.bin"
  [ "$server" = ftp ] && dir=$root/ftp/up || dir=$root/www/up
  rm -f "$dir/ours.bin" "$dir/curl.bin"
  echo "peak KiB: ours $(peak "$bench" put "$root/big.bin" "$base/up/ours.bin"), curl $(peak curl -s -T "$root/big.bin" "$base/up/curl.bin")"
  check "$dir/ours.bin"; check "$dir/curl.bin"
done
