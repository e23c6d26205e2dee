#!/usr/bin/env python3
"""Rounds of the source-control listing against git alone, every process
pinned to the same cores, each round between two pace probes run at once
on every one of those cores (scc_pace_probe.c); the rounds are binned by
the probes (every core at full pace, some, none), so that the case where
git runs at full pace is seen apart. Each round also runs the listing with a saved copy of git's output
written at once in git's place (the listing's own pace) and the pipe floor
(scc_pipe_floor.c, polled and blocking reads).
  bench/vfs/scc_pace_rounds.py CORES REPO BUILD-DIR [BUILD-DIR...]
each BUILD-DIR with bench/bench_vfs_scc_listing built in it; CORES as taskset takes them ("9,12,13"); REPO from `bench_vfs_scc_listing
generate`; ROUNDS (60) and FAST (30: probe milliseconds below which a round
counts as at full pace) from the environment. BIVANE_SCC_DEFINITIONS must
name the definitions folder, as for run_scc_listing_bench.sh."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
if len(sys.argv) < 4:
    sys.exit(__doc__)
cores, repo = sys.argv[1], sys.argv[2]
tools = [os.path.join(build, "bench", "bench_vfs_scc_listing") for build in sys.argv[3:]]
for tool in tools:
    if not os.access(tool, os.X_OK):
        sys.exit("build bench_vfs_scc_listing first: cmake --build %s --target bench_vfs_scc_listing"
                 % os.path.dirname(os.path.dirname(tool)))
if "BIVANE_SCC_DEFINITIONS" not in os.environ:
    sys.exit("BIVANE_SCC_DEFINITIONS must name the definitions folder (data/scc)")
rounds = int(os.environ.get("ROUNDS", "60"))
fast = float(os.environ.get("FAST", "30"))
work = tempfile.mkdtemp(prefix="scc_pace_")
probe, floor, writer = (os.path.join(work, n) for n in ("probe", "floor", "writer"))
subprocess.run(["cc", "-O1", "-o", probe, os.path.join(here, "scc_pace_probe.c")], check=True)
subprocess.run(["cc", "-O2", "-o", floor, os.path.join(here, "scc_pipe_floor.c")], check=True)
git = ["/usr/bin/git", "-C", repo, "-c", "core.quotepath=true", "ls-tree", "-l", "-r", "-t", "HEAD", "--"]
saved = os.path.join(work, "listing.txt")
with open(saved, "wb") as out:
    subprocess.run(git, stdout=out, check=True)
with open(writer, "w") as script:  # cat, exec'd: no shell left running
    script.write("#!/bin/sh\nexec cat %s\n" % saved)
os.chmod(writer, 0o755)

commands = [("ours" if i == 0 else "ours, tree %d" % (i + 1), [t, "list", repo]) for i, t in enumerate(tools)]
commands += [("ours, saved output", ["/usr/bin/env", "BIVANE_BENCH_TOOL=" + writer, tools[0], "list", repo]),
             ("floor, polled reads", [floor, repo, "poll"]), ("floor, blocking reads", [floor, repo]),
             ("git alone", git)]
null = os.open(os.devnull, os.O_WRONLY)


def pace():
    probes = [subprocess.Popen(["taskset", "-c", c, probe], stdout=subprocess.PIPE, text=True)
              for c in cores.split(",")]
    return [float(p.communicate()[0]) for p in probes]


def run(argv):
    argv = ["/usr/bin/taskset", "-c", cores] + argv
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
    _, status, usage = os.wait4(pid, 0)
    if status != 0:
        sys.exit(" ".join(argv) + " failed")
    return (time.perf_counter() - start) * 1000, (usage.ru_utime + usage.ru_stime) * 1000


rows = []
try:
    for r in range(rounds):
        before = pace()
        order = commands if r % 2 == 0 else commands[::-1]
        row = {name: run(argv) for name, argv in order}
        probes = before + pace()
        row["slowest"], row["fastest"] = max(probes), min(probes)
        rows.append(row)
finally:
    subprocess.run(["rm", "-rf", work])
print("probes: fastest %.1f ms, median of the slowest %.1f ms" %
      (min(r["fastest"] for r in rows), statistics.median(r["slowest"] for r in rows)))
bins = (("every core at full pace (each probe < %g ms)" % fast, lambda r: r["slowest"] < fast),
        ("some cores at full pace", lambda r: r["fastest"] < fast <= r["slowest"]),
        ("no core at full pace", lambda r: r["fastest"] >= fast))
for label, keep in bins:
    kept = [r for r in rows if keep(r)]
    print("%s: %d of %d rounds" % (label, len(kept), len(rows)))
    if not kept:
        continue
    base = statistics.median(r["git alone"][0] for r in kept)
    for name, _ in commands:
        wall = statistics.median(r[name][0] for r in kept)
        cpu = statistics.median(r[name][1] for r in kept)
        paired = statistics.median(r[name][0] - r["git alone"][0] for r in kept)
        print("  %-22s wall %6.1f ms  cpu %6.1f ms  ratio %.2f  paired %+6.1f ms" % (name, wall, cpu, wall / base, paired))
