# Sourced by the web benchmarks: free loopback ports, waiting for a port to
# accept, and vsftpd run as the user.
free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0; sleep 0.1; done; return 1; }

# start_vsftpd ROOT PORT [WRITE]: anonymous vsftpd on 127.0.0.1:PORT serving
# ROOT/ftp (ROOT/chroot its empty secure folder), uploads allowed when WRITE
# is YES; its configuration and log in ROOT, its pid appended to pids.
start_vsftpd() {
  local root=$1 port=$2 write=${3:-NO}
  mkdir -p "$root/ftp" "$root/chroot"
  cat > "$root/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
run_as_launching_user=YES
anonymous_enable=YES
no_anon_password=YES
anon_root=$root/ftp
local_enable=NO
write_enable=$write
anon_upload_enable=$write
anon_other_write_enable=$write
anon_world_readable_only=NO
seccomp_sandbox=NO
secure_chroot_dir=$root/chroot
pasv_enable=YES
pasv_address=127.0.0.1
xferlog_enable=NO
CONF
  timeout 3600 vsftpd "$root/vsftpd.conf" > "$root/vsftpd.log" 2>&1 &
  pids+=($!)
}
