#!/usr/bin/env bash
# Script interpreter benchmark: the ES3 micro-programs of this folder run by
# tools/script_run_core or tools/script_run (with a user interface asked after every instruction,
# --budget 0), duk and mujs, each as a whole process. Checks that the three
# print the same, times with hyperfine (warm cache, 5 runs) and measures
# peak memory with /usr/bin/time; prints each program's ratio against the
# faster peer and ours against duk for memory. Start-up is also timed
# against script_wx_floor (a program linked as the runner is that does
# nothing), the part of it the interpreter cannot take away.
# /bin/true, a C program that does nothing, is timed beside them: the
# machine's own cost of starting a process, which at a high load is far from
# the idle figure. BASE=other-build-dir adds that build's runner to every
# hyperfine run, for a same-run comparison of two builds. Each program's
# CPU time (user + system) is printed beside its wall time; COUNT=1 also
# counts the machine instructions of each run with callgrind, which the
# machine's load does not change.
#   bench/script/run_bench.sh [build-dir] [program.js ...]
# A peer that needs more than PEER_LIMIT seconds (default 60) for one run
# of a program is timed once and left out of the hyperfine pass.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/bench}
shift || true
# The plain runner (script_run_core: the same interpreter without the XML
# and file-system classes) where the build has it, else script_run.
runner_of() {
  if [ -x "$1/tools/script_run_core" ]; then echo "$1/tools/script_run_core"; else echo "$1/tools/script_run"; fi
}
runner=$(runner_of "$build")
[ -x "$runner" ] || { echo "build script_run_core or script_run first: cmake --build $build --target script_run_core" >&2; exit 2; }
base_runner=
[ -n "${BASE:-}" ] && base_runner=$(runner_of "$BASE")
echo "runner: $runner${base_runner:+, base: $base_runner}"
limit=${PEER_LIMIT:-60}
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=(startup loops strings properties closures sort regex_40 regex_440)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
uptime
for name in "${programs[@]}"; do
  js=$here/$name.js
  echo "== $name"
  "$runner" --budget 0 "$js" > "$out/ours.txt"
  cmds=("$runner --budget 0 $js")
  if [ -n "${BASE:-}" ]; then
    "$base_runner" --budget 0 "$js" > "$out/base.txt"
    cmp -s "$out/ours.txt" "$out/base.txt" || { echo "the base build prints other output"; exit 1; }
  fi
  for peer in duk mujs; do
    start=$(date +%s.%N)
    if ! timeout "$limit" "$peer" "$js" > "$out/$peer.txt"; then
      echo "$peer: more than $limit s for one run, left out"
      continue
    fi
    seconds=$(echo "$(date +%s.%N) - $start" | bc)
    cmp -s "$out/ours.txt" "$out/$peer.txt" || { echo "$peer prints other output:"; diff "$out/ours.txt" "$out/$peer.txt"; exit 1; }
    if [ "$(echo "$seconds > 10" | bc)" = 1 ]; then
      echo "$peer: one run $seconds s (left out of the hyperfine pass)"
    else
      cmds+=("$peer $js")
    fi
  done
  echo "output: $(cat "$out/ours.txt")"
  extra=()
  [ -n "${BASE:-}" ] && extra+=("$base_runner --budget 0 $js")
  [ "$name" = startup ] && [ -x "$build/bench/script_wx_floor" ] && extra+=("$build/bench/script_wx_floor")
  [ "$name" = startup ] && extra+=("/bin/true")
  cmds+=("${extra[@]}")
  for who in "$runner --budget 0" duk mujs ${base_runner:+"$base_runner --budget 0"}; do
    if /usr/bin/time -f "%M" -o "$out/mem" timeout "$limit" $who "$js" > /dev/null 2>&1; then
      echo "peak memory $(basename "${who%% *}"): $(cat "$out/mem") KB"
    fi
  done
  if [ "$name" = startup ] && [ -x "$build/bench/script_wx_floor" ] &&
    /usr/bin/time -f "%M" -o "$out/mem" "$build/bench/script_wx_floor" > /dev/null 2>&1; then
    echo "peak memory script_wx_floor: $(cat "$out/mem") KB"
  fi
  if [ -n "${COUNT:-}" ]; then
    line="instructions (callgrind):"
    for who in "$runner --budget 0" duk mujs ${base_runner:+"$base_runner --budget 0"}; do
      [ "$who" = mujs ] && ! grep -q "^mujs " <(printf '%s\n' "${cmds[@]}") && continue
      n=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null $who "$js" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
      line="$line $(basename "${who%% *}") $n"
    done
    echo "$line"
  fi
  hyperfine -N --warmup 1 --runs "${RUNS:-5}" --export-json "$out/$name.json" "${cmds[@]}" 2>&1 | grep -E 'Benchmark|Time \(mean' || true
  python3 - "$out/$name.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ours = r[0]["median"]
peers = [x for x in r[1:] if x["command"].split()[0] in ("duk", "mujs")]
others = [x for x in r[1:] if x not in peers]
line = "median ours %.1f ms" % (ours * 1000)
for x in peers:
    line += ", %s %.1f ms" % (x["command"].split()[0], x["median"] * 1000)
cpu = lambda x: x["user"] + x["system"]
if peers:
    line += "; ratio against the faster peer %.2f" % (ours / min(x["median"] for x in peers))
    line += "; CPU time (user + system means) ours %.1f ms" % (cpu(r[0]) * 1000)
    for x in peers:
        line += ", %s %.1f ms" % (x["command"].split()[0], cpu(x) * 1000)
    line += ", ratio %.2f" % (cpu(r[0]) / min(cpu(x) for x in peers))
for x in others:
    if x["command"] == "/bin/true":
        line += "; /bin/true %.1f ms (minimum %.1f ms)" % (x["median"] * 1000, min(x["times"]) * 1000)
        continue
    what = "floor" if x["command"].endswith("script_wx_floor") else "base build"
    line += "; %s %.1f ms (ours %.2f of it; CPU time, user + system means, %.1f ms against %.1f ms: %.2f)" % (
        what, x["median"] * 1000, ours / x["median"], cpu(r[0]) * 1000, cpu(x) * 1000, cpu(r[0]) / cpu(x))
print(line)
PY
done
uptime
