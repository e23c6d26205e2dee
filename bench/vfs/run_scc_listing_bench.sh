#!/usr/bin/env bash
# Source-control listing benchmark: one recursive list-dir of a generated
# 50,000-file git repository through the driver (bench_vfs_scc_listing list)
# against `git ls-tree -l -r -t` alone, both whole processes; checks that
# the listing cached git's 2,050 trees and the root; then hyperfine (warm
# cache, 5 warm-ups, 40 runs) and 50 interleaved rounds (a run of each in
# turn, medians of wall and CPU time) with the pipe floor (scc_pipe_floor.c:
# git read through a 1 MiB pipe and thrown away, with blocking reads and
# with the listing's non-blocking reads and pauses).
#   bench/vfs/run_scc_listing_bench.sh [build-dir] [data-dir]
# The build needs only the benchmark: cmake --build <build-dir> --target bench_vfs_scc_listing
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
data=${2:-/tmp/bivane_bench_scc}
tool=$build/bench/bench_vfs_scc_listing
[ -x "$tool" ] || { echo "build bench_vfs_scc_listing first: cmake --build $build --target bench_vfs_scc_listing" >&2; exit 2; }
command -v hyperfine > /dev/null || { echo "hyperfine is missing (scripts/install-deps)" >&2; exit 2; }
export BIVANE_SCC_DEFINITIONS=$root/data/scc
mkdir -p "$data"
trap 'rm -rf "$data"' EXIT
"$tool" generate "$data/repo" 50000
cc -O2 -o "$data/floor" "$root/bench/vfs/scc_pipe_floor.c"
git_list=(/usr/bin/git -C "$data/repo" -c core.quotepath=true ls-tree -l -r -t HEAD --)
trees=$("${git_list[@]}" | grep -c '^040000 tree ')
folders=$("$tool" list "$data/repo" | cut -d' ' -f1)
if [ "$folders" -ne $((trees + 1)) ]; then
  echo "outputs differ: $folders folders cached, git has $trees trees and the root" >&2
  exit 1
fi
echo "outputs agree ($folders folders: git's $trees trees and the root)"
uptime
hyperfine -N --warmup 5 --runs 40 "$tool list $data/repo" "${git_list[*]}" | cat
python3 - "$tool" "$data" <<'PY'
import os, statistics, sys, time
tool, data = sys.argv[1], sys.argv[2]
git = ["/usr/bin/git", "-C", data + "/repo", "-c", "core.quotepath=true", "ls-tree", "-l", "-r", "-t", "HEAD", "--"]
commands = [("ours", [tool, "list", data + "/repo"]), ("floor, blocking reads", [data + "/floor", data + "/repo"]),
            ("floor, polled reads", [data + "/floor", data + "/repo", "poll"]), ("git alone", git)]
null = os.open(os.devnull, os.O_WRONLY)
wall = {name: [] for name, _ in commands}
cpu = {name: [] for name, _ in commands}
for round_ in range(53):
    for name, argv in commands:
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
        _, status, usage = os.wait4(pid, 0)
        if status != 0:
            sys.exit(name + " failed")
        if round_ >= 3:
            wall[name].append((time.perf_counter() - start) * 1000)
            cpu[name].append((usage.ru_utime + usage.ru_stime) * 1000)
base = statistics.median(wall["git alone"])
for name, _ in commands:
    w = statistics.median(wall[name])
    print("%-22s wall %6.1f ms  cpu %6.1f ms  ratio %.2f" % (name, w, statistics.median(cpu[name]), w / base))
PY
uptime
