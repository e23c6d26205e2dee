#!/usr/bin/python3
"""The main window benchmark: time to the first painted differences, Ctrl+End,
200 PageUp presses and peak memory of a comparison of a 1,000,000-line pair
(and a 100,000-line one) in bivane-gui, meld and kdiff3, each run under an Xvfb
of its own whose framebuffer (an XWD file, -fbdir) is mapped and polled every
5 ms, with no client in the way.

  run.py [--programs bivane,meld,kdiff3] [--runs 5] [--sizes 1000000,100000]
         [--build build/bench] [--data DIR] [--probe-check] [--no-readme]

Without arguments every program runs on both pairs and the table is printed
and written to bench/README.md (its row there replaced, one row per benchmark).
`--programs bivane` needs neither peer.
`--probe-check` times tools/paint_probe, which paints its panes after known
delays: its figures must be within 20 ms of them. Our runs set
BIVANE_BENCH_STAMP, and the program's own stamp of its first painted
difference is set beside the framebuffer figure (they must agree within
50 ms on the 100,000-line pair). Needs Xvfb, xdotool, dbus-run-session and
numpy (scripts/install-deps). See bench/NOTES.md.
"""
import argparse
import datetime
import mmap
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
WIDTH, HEIGHT = 1200, 900
POLL = 0.005
SETTLE = 0.100
MAP_LIMIT = 60.0
PAINT_LIMIT = 300.0
KEY_LIMIT = 120.0
# Two frames differing in fewer pixels than this are the same picture: a
# caret or a status field may still change while the text has settled.
SAME_PIXELS = 400
# A pane shows the difference colour when this many of its pixels have it.
MIN_PIXELS = 40
PEERS = ("meld", "kdiff3")
PACKAGES = {"meld": "meld", "kdiff3": "kdiff3", "gvim": "vim-gtk3"}


def now():
    return time.monotonic()


# --- the virtual display and its framebuffer --------------------------------

class Display:
    """One Xvfb with its screen in a mapped XWD file."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="bivane-gui-bench-fb-")
        self.proc = None
        for number in range(300 + os.getpid() % 200 * 3, 2000):
            if os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
                continue
            self.proc = subprocess.Popen(
                ["Xvfb", f":{number}", "-screen", "0", "1280x1024x24", "-fbdir", self.dir,
                 "-nolisten", "tcp", "-noreset"],
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            self.name = f":{number}"
            if self._wait_ready():
                break
            self.proc.kill()
            self.proc.wait()
            self.proc = None
        if self.proc is None:
            raise RuntimeError("no Xvfb display could be started")
        self._map()

    def _wait_ready(self):
        end = now() + 10
        while now() < end:
            if self.proc.poll() is not None:
                return False
            if os.path.exists(os.path.join(self.dir, "Xvfb_screen0")) and subprocess.run(
                    ["xdotool", "getdisplaygeometry"], env=dict(os.environ, DISPLAY=self.name),
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
                return True
            time.sleep(0.02)
        return False

    def _map(self):
        f = open(os.path.join(self.dir, "Xvfb_screen0"), "rb")
        self.map = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
        f.close()
        fields = struct.unpack(">25I", self.map[:100])
        header_size, ncolors = fields[0], fields[19]
        width, height, bpp, bytes_per_line, byte_order = fields[4], fields[5], fields[11], fields[12], fields[7]
        if bpp != 32 or byte_order != 0:
            raise RuntimeError(f"unexpected framebuffer: {bpp} bits a pixel, byte order {byte_order}")
        offset = header_size + ncolors * 12
        pixels = np.frombuffer(self.map, dtype="<u4", count=height * bytes_per_line // 4, offset=offset)
        self.screen = pixels.reshape(height, bytes_per_line // 4)[:, :width]

    def window_area(self):
        """A copy of the window's area, 0xRRGGBB per pixel."""
        return self.screen[:HEIGHT, :WIDTH] & 0xFFFFFF

    def close(self):
        try:
            self.screen = None
            self.map.close()
        except (BufferError, AttributeError):
            pass
        if self.proc:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def changed(a, b):
    return int(np.count_nonzero(a != b)) >= SAME_PIXELS


def shows_colours(frame, colours):
    """Whether both halves of the window show one of the colours."""
    if colours is None or len(colours) == 0:
        return False
    mask = np.isin(frame, colours)
    half = WIDTH // 2
    return (np.count_nonzero(mask[:, :half]) >= MIN_PIXELS and
            np.count_nonzero(mask[:, half:]) >= MIN_PIXELS)


# --- the programs ---------------------------------------------------------------

GTK_SETTINGS = """[Settings]
gtk-theme-name=Adwaita
gtk-icon-theme-name=Adwaita
gtk-font-name=DejaVu Sans 10
gtk-enable-animations=false
gtk-cursor-blink=false
"""

BIVANE_SETTINGS = """<?xml version="1.0" ?>
<configuration version="6">
  <app_options maximize_at_startup="no" show_tip="no" show_logs="no" />
  <layout maximized="no" frame_x="0" frame_y="0" frame_width="{w}" frame_height="{h}" />
</configuration>
"""

KDIFF3_SETTINGS = """[KDiff3 Options]
ShowInfoDialogs=false
Show White Space=false
AutoAdvance=false
"""


class Program:
    def __init__(self, name, build):
        self.name = name
        self.build = build
        self.colours = None
        self.failure = None

    def executable(self):
        if self.name == "bivane":
            return os.path.join(self.build, "bin", "bivane-gui")
        if self.name == "probe":
            return os.path.join(self.build, "tools", "paint_probe")
        return shutil.which(self.name)

    def version(self):
        if self.name in PACKAGES:
            r = subprocess.run(["dpkg-query", "-W", "-f=${Version}", PACKAGES[self.name]],
                               capture_output=True, text=True)
            return r.stdout.strip() if r.returncode == 0 else "not installed"
        if self.name == "bivane":
            r = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True, text=True)
            return r.stdout.strip()
        return ""

    def command(self, left, right, extra=None):
        exe = self.executable()
        if self.name == "kdiff3":
            return [exe, "-geometry", f"{WIDTH}x{HEIGHT}+0+0", left, right]
        if self.name == "gvim":
            return [exe, "-d", "-f", "-geometry", "150x50+0+0", "--cmd", "set guicursor+=a:blinkon0", left, right]
        if self.name == "probe":
            return [exe] + (extra or [])
        return [exe, left, right]

    # Whether the window is sized by xdotool once it maps (kdiff3 1.10 leaves
    # its -geometry to the window manager, of which there is none).
    def sized_by_xdotool(self):
        return self.name in ("meld", "kdiff3", "gvim")

    def prepare_home(self, home):
        """Settings that keep first-start dialogs away and fix the look."""
        config = os.path.join(home, ".config")
        for d in ("gtk-3.0", "bivane"):
            os.makedirs(os.path.join(config, d), exist_ok=True)
        os.makedirs(os.path.join(home, ".cache"), exist_ok=True)
        os.makedirs(os.path.join(home, ".local", "share"), exist_ok=True)
        os.makedirs(os.path.join(home, "runtime"), mode=0o700, exist_ok=True)
        with open(os.path.join(config, "gtk-3.0", "settings.ini"), "w") as f:
            f.write(GTK_SETTINGS)
        with open(os.path.join(config, "bivane", "bivaneconfig.xml"), "w") as f:
            f.write(BIVANE_SETTINGS.format(w=WIDTH, h=HEIGHT))
        with open(os.path.join(config, "kdiff3rc"), "w") as f:
            f.write(KDIFF3_SETTINGS)

    def environment(self, home, display):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "GTK_", "QT_"))}
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
                   GTK_THEME="Adwaita", NO_AT_BRIDGE="1", LC_ALL="C.UTF-8", DISPLAY=display.name)
        env.pop("BIVANE_BENCH_STAMP", None)
        if self.name == "meld":
            env["GSETTINGS_BACKEND"] = "memory"
        if self.name == "kdiff3":
            env["QT_QPA_PLATFORM"] = "xcb"
        return env


class Run:
    """One program started on one display, the clock running from its exec."""

    def __init__(self, program, args_left, args_right, extra=None, stamp=None):
        self.program = program
        self.display = Display()
        self.home = tempfile.mkdtemp(prefix="bivane-gui-bench-home-")
        program.prepare_home(self.home)
        env = program.environment(self.home, self.display)
        if stamp:
            env["BIVANE_BENCH_STAMP"] = stamp
        self.env = env
        self.stderr = tempfile.TemporaryFile()
        self.window = None
        self.pid = None
        cmd = program.command(args_left, args_right, extra)
        if program.name == "probe":
            cmd = cmd + [str(time.monotonic_ns())]
        self.t0 = now()
        self.proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=self.stderr,
                                     start_new_session=True)
        self._finder = threading.Thread(target=self._find_window, daemon=True)
        self._stop = False
        self._finder.start()

    def xdotool(self, *args, check=False):
        r = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True)
        if check and r.returncode != 0:
            raise RuntimeError(f"xdotool {' '.join(args)}: {r.stderr.strip()}")
        return r.stdout.strip()

    def _find_window(self):
        """Finds the mapped window (of the process or one it started) and, for
        programs without a geometry option, sizes and places it."""
        while not self._stop and self.proc.poll() is None:
            out = self.xdotool("search", "--onlyvisible", "--pid", str(self.proc.pid))
            if not out:
                out = self.xdotool("search", "--onlyvisible", "--name", ".")
            for wid in out.split():
                geometry = self.xdotool("getwindowgeometry", wid)
                if "Geometry: 1x1" in geometry or "Geometry: 10x10" in geometry:
                    continue
                if self.program.sized_by_xdotool():
                    self.xdotool("windowsize", wid, str(WIDTH), str(HEIGHT))
                    self.xdotool("windowmove", wid, "0", "0")
                pid = self.xdotool("getwindowpid", wid)
                self.pid = int(pid) if pid.isdigit() else self.proc.pid
                self.window = wid
                return
            time.sleep(0.02)

    def exit_status(self):
        return self.proc.poll()

    def stderr_tail(self, lines=5):
        self.stderr.seek(0)
        text = self.stderr.read().decode("utf-8", "replace").strip().splitlines()
        return " / ".join(text[-lines:])

    def peak_memory_kb(self):
        try:
            with open(f"/proc/{self.pid or self.proc.pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1])
        except OSError:
            return None
        return None

    def wait_settled(self, colours=None, since=None, before=None, limit=PAINT_LIMIT, settle=SETTLE):
        """Polls the framebuffer until a picture holds for `settle` seconds:
        with colours, one showing them in both panes; with `before`, one that
        differs from it. Returns the time (from the exec) at which that picture
        first appeared, or a string saying why none did."""
        start = since if since is not None else self.t0
        last = None
        last_at = None
        self.first_colours = None
        while True:
            t = now()
            if t - start > limit:
                return "not finished"
            if self.proc.poll() is not None and self.program.name != "gvim":
                return f"exited ({self.proc.returncode})"
            if self.window is None:
                if t - self.t0 > MAP_LIMIT:
                    return "no window"
                time.sleep(POLL)
                continue
            frame = self.display.window_area()
            if last is None or changed(frame, last):
                last, last_at = frame.copy(), t
                # The first frame showing the colours, settled or not.
                if colours is not None and self.first_colours is None and shows_colours(last, colours):
                    self.first_colours = t - self.t0
            elif t - last_at >= settle:
                ok = True
                if colours is not None and not shows_colours(last, colours):
                    ok = False
                if before is not None and not changed(last, before):
                    ok = False
                if ok:
                    return last_at - self.t0
                # The picture holds but is not the one awaited: wait for the next.
            time.sleep(max(0.0, POLL - (now() - t)))

    def frame(self):
        return self.display.window_area().copy()

    def close(self):
        self._stop = True
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(3)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()
        self.display.close()
        shutil.rmtree(self.home, ignore_errors=True)
        self.stderr.close()


# --- calibration and measurement ----------------------------------------------

def colour_counts(frame):
    values, counts = np.unique(frame, return_counts=True)
    return dict(zip(values.tolist(), counts.tolist()))


def settled_picture(program, left, right, extra=None):
    run = Run(program, left, right, extra)
    try:
        end = now() + MAP_LIMIT
        while run.window is None and now() < end and run.proc.poll() is None:
            time.sleep(0.05)
        if run.window is None:
            return None, run
        # The picture of a small pair: it must hold for a whole second.
        got = run.wait_settled(limit=MAP_LIMIT, settle=1.0)
        if isinstance(got, str):
            return None, run
        return run.frame(), run
    finally:
        run.close()


def calibrate(program, data):
    """The colours found only in a comparison of a small pair with one
    changed, one deleted and one inserted line."""
    small = os.path.join(data, "calibration")
    os.makedirs(small, exist_ok=True)
    # A changed, a deleted and an inserted line: programs colour each kind
    # of its own, and the first screen of a pair may show any of them.
    lines = [f"line {k} of the calibration pair, the same on both sides" for k in range(10)]
    with open(os.path.join(small, "a.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    right = lines[:2] + ["this line is different on the right side"] + lines[3:5] + lines[6:8] + \
        ["this line is only on the right side"] + lines[8:]
    with open(os.path.join(small, "b.txt"), "w") as f:
        f.write("\n".join(right) + "\n")
    a, b = os.path.join(small, "a.txt"), os.path.join(small, "b.txt")
    if program.name == "probe":
        diff, run = settled_picture(program, a, b, ["0"])
        same, run2 = settled_picture(program, a, b, ["--equal", "0"])
    else:
        diff, run = settled_picture(program, a, b)
        same, run2 = settled_picture(program, a, a)
    if diff is None or same is None:
        bad = run if diff is None else run2
        status = bad.exit_status()
        program.failure = (f"did not run under Xvfb: exit status {status if status is not None else 'none'}"
                           f" (no window within {int(MAP_LIMIT)} s or no settled picture);"
                           f" stderr: {bad.stderr_tail() or '(empty)'}")
        return False
    in_diff, in_same = colour_counts(diff), colour_counts(same)
    colours = [c for c, n in in_diff.items() if n >= MIN_PIXELS and c not in in_same]
    if not shows_colours(diff, np.array(colours, dtype=np.uint32)):
        program.failure = "calibration found no difference colour in both panes"
        return False
    program.colours = np.array(sorted(colours), dtype=np.uint32)
    return True


def measure(program, left, right, stamp_dir=None):
    """One run: first paint, Ctrl+End, 200 PageUp, peak memory."""
    result = {}
    stamp = None
    if program.name == "bivane" and stamp_dir:
        stamp = os.path.join(stamp_dir, f"stamp-{os.getpid()}-{time.monotonic_ns()}")
    run = Run(program, left, right, stamp=stamp)
    try:
        paint = run.wait_settled(colours=program.colours)
        if isinstance(paint, str):
            status = run.exit_status()
            result["failed"] = paint if paint == "not finished" else (
                f"{paint}; exit status {status}; stderr: {run.stderr_tail() or '(empty)'}")
            result["memory"] = run.peak_memory_kb()
            return result
        result["paint"] = paint
        result["first_colours"] = run.first_colours
        if stamp and os.path.exists(stamp):
            with open(stamp) as f:
                stamped_ns = int(f.read().split()[0])
            result["stamp"] = stamped_ns / 1e9 - run.t0
        # A click in the left pane's text, then the keys.
        run.xdotool("windowfocus", run.window)
        run.xdotool("mousemove", "--window", run.window, "300", "450", "click", "1")
        run.wait_settled(since=now(), limit=KEY_LIMIT, settle=0.2)
        before = run.frame()
        sent = now()
        run.xdotool("key", "ctrl+End")
        end = run.wait_settled(before=before, since=sent, limit=KEY_LIMIT)
        result["ctrl_end"] = end - (sent - run.t0) if not isinstance(end, str) else end
        before = run.frame()
        sent = now()
        run.xdotool("key", "--delay", "0", "--repeat", "200", "Prior")
        end = run.wait_settled(before=before, since=sent, limit=KEY_LIMIT)
        result["pages"] = end - (sent - run.t0) if not isinstance(end, str) else end
        run.xdotool("key", "ctrl+Home")
        run.wait_settled(since=now(), limit=KEY_LIMIT, settle=0.2)
        result["memory"] = run.peak_memory_kb()
        return result
    finally:
        run.close()
        if stamp and os.path.exists(stamp):
            os.unlink(stamp)


# --- the figures -------------------------------------------------------------------

def median_range(values, scale=1000.0, unit="ms", digits=0):
    good = [v for v in values if isinstance(v, (int, float))]
    if not good:
        return "-"
    fmt = f"{{:.{digits}f}}"
    med = fmt.format(statistics.median(good) * scale)
    lo, hi = fmt.format(min(good) * scale), fmt.format(max(good) * scale)
    return f"{med} {unit} ({lo}-{hi})" if len(good) > 1 else f"{med} {unit}"


def summarise(results):
    """{(program, size): [result...]} to the table's rows."""
    rows = []
    for (name, size), runs in results.items():
        failed = [r["failed"] for r in runs if "failed" in r]
        ok = [r for r in runs if "failed" not in r]
        row = {"program": name, "size": size, "runs": len(ok), "failed": failed}
        row["paint"] = median_range([r["paint"] for r in ok], 1.0, "s", 2)
        row["ctrl_end"] = median_range([r.get("ctrl_end") for r in ok])
        row["pages"] = median_range([r.get("pages") for r in ok])
        per_page = [r["pages"] / 200 for r in ok if isinstance(r.get("pages"), float)]
        row["per_page"] = median_range(per_page, 1000.0, "ms", 1)
        row["memory"] = median_range([r.get("memory") for r in ok if r.get("memory")], 1 / 1024, "MB", 0)
        stamps = [r["paint"] - r["stamp"] for r in ok if "stamp" in r]
        row["stamp"] = median_range(stamps, 1000.0, "ms", 0) if stamps else ""
        # The same against the first frame with the colours, before it settled.
        early = [r["first_colours"] - r["stamp"] for r in ok if "stamp" in r and r.get("first_colours")]
        if early:
            row["stamp"] += f"; first colour frame {median_range(early, 1000.0, 'ms', 0)}"
            row["early_worst"] = max(abs(e) for e in early)
        settle = [r["paint"] - r["first_colours"] for r in ok if r.get("first_colours")]
        row["settle"] = median_range(settle, 1000.0, "ms", 0) if settle else "-"
        row["medians"] = {k: statistics.median([r[k] for r in ok if isinstance(r.get(k), (int, float))])
                          for k in ("paint", "ctrl_end", "pages", "memory")
                          if any(isinstance(r.get(k), (int, float)) for r in ok)}
        if stamps:
            row["stamp_worst"] = max(abs(s) for s in stamps)
        rows.append(row)
    return rows


def targets(rows, peers_ran):
    """Which targets each of our rows meets."""
    notes = []
    for row in rows:
        if row["program"] != "bivane" or not row["medians"]:
            continue
        size, m = row["size"], row["medians"]
        peer = [r for r in rows if r["program"] in peers_ran and r["size"] == size and r["medians"]]
        def against(key, budget, label):
            parts = []
            if key not in m:
                return f"{label}: no figure"
            if budget is not None:
                parts.append(f"{'met' if m[key] <= budget else 'MISSED'} the absolute budget")
            have = [r["medians"][key] for r in peer if key in r["medians"]]
            if have:
                best = min(have)
                factor = 2.0 if key == "memory" else 1.0
                ratio = m[key] / best
                parts.append(f"{ratio:.2f}x the {'smaller' if key == 'memory' else 'faster'} peer"
                             f" ({'met' if ratio <= factor else 'MISSED'})")
            return f"{label}: " + ", ".join(parts) if parts else f"{label}: no peer"
        paint_budget = 3.0 if size >= 1_000_000 else 0.5
        notes.append(f"bivane {size:,} lines: " + "; ".join([
            against("paint", paint_budget, "first paint"),
            against("ctrl_end", 0.200, "Ctrl+End"),
            against("pages", 2.0, "200 pages"),
            against("memory", None, "memory")]))
    return notes


def table(rows):
    head = ("| program | pair | runs | first paint | first colours to settled | Ctrl+End | 200 pages (a page) |"
            " peak memory | frame - stamp |")
    lines = [head, "|---|---|---|---|---|---|---|---|---|"]
    for row in rows:
        note = ""
        if row["failed"]:
            note = " (" + "; ".join(sorted(set(row["failed"]))) + ")"
        lines.append(f"| {row['program']}{note} | {row['size']:,} | {row['runs']} | {row['paint']} | "
                     f"{row.get('settle', '-')} | {row['ctrl_end']} | {row['pages']} ({row['per_page']}) | {row['memory']} | "
                     f"{row['stamp']} |")
    return "\n".join(lines)


def probe_check(build, data, runs):
    program = Program("probe", build)
    if not calibrate(program, data):
        print(f"probe: {program.failure}")
        return False
    good = True
    for delay in (250, 1000, 2500):
        figures = []
        for _ in range(runs):
            run = Run(program, "", "", [str(delay)])
            try:
                got = run.wait_settled(colours=program.colours, limit=30)
            finally:
                run.close()
            figures.append(got)
        errs = [f - delay / 1000 for f in figures if isinstance(f, float)]
        worst = max((abs(e) for e in errs), default=None)
        ok = worst is not None and len(errs) == len(figures) and worst <= 0.020
        good &= ok
        print(f"probe delay {delay} ms: figures " +
              ", ".join(f"{f * 1000:.1f}" if isinstance(f, float) else f for f in figures) +
              f" ms; worst error {worst * 1000:.1f} ms: {'within' if ok else 'NOT within'} 20 ms"
              if worst is not None else f"probe delay {delay} ms: no figure ({figures})")
    return good


def warm(paths):
    for p in paths:
        with open(p, "rb") as f:
            while f.read(1 << 20):
                pass


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def seconds(value):
    return f"{value * 1000:.0f} ms" if value < 1 else f"{value:.2f} s"


def ratio_cells(rows, peer_names):
    """The README's time and memory cells: ours over the faster (smaller)
    peer for each figure and pair, with the targets missed named."""
    times, memory = [], []
    for row in rows:
        if row["program"] != "bivane" or not row["medians"]:
            continue
        size, m = row["size"], row["medians"]
        peers = [r for r in rows if r["program"] in peer_names and r["size"] == size and r["medians"]]
        budgets = {"paint": 3.0 if size >= 1_000_000 else 0.5, "ctrl_end": 0.200, "pages": 2.0}
        parts = []
        for key, label in (("paint", "first paint"), ("ctrl_end", "Ctrl+End"), ("pages", "200 pages")):
            if key not in m:
                continue
            have = [r["medians"][key] for r in peers if key in r["medians"]]
            ratio = f"{m[key] / min(have):.2f}" if have else "no peer"
            missed = m[key] > budgets[key] or (have and m[key] > min(have))
            # A missed target says by how much: our median against the budget
            # and the faster peer's median.
            against = f"the budget {seconds(budgets[key])}" + (f", the faster peer {seconds(min(have))}" if have else "")
            parts.append(f"{label} {ratio}" + (f" MISSED ({seconds(m[key])} against {against})" if missed else ""))
        times.append(f"{size:,}: " + ", ".join(parts))
        have = [r["medians"]["memory"] for r in peers if "memory" in r["medians"]]
        if "memory" in m and have:
            ratio = m["memory"] / min(have)
            memory.append(f"{size:,}: {ratio:.2f}{' MISSED' if ratio > 2 else ''}")
    return "; ".join(times) or "-", "; ".join(memory) or "-"


def finished_peers(rows, peer_names):
    """The peers with figures: a peer that ran but never finished has none."""
    return [n for n in peer_names if any(r["program"] == n and r["medians"] for r in rows)]


def append_readme(rows, notes, programs, sizes, peer_names):
    date = datetime.date.today().isoformat()
    cells = []
    for row in rows:
        state = " (" + "; ".join(sorted(set(row["failed"]))) + ")" if row["failed"] else ""
        cells.append(f"{row['program']}{state} {row['size']:,}: {row['paint']}, Ctrl+End {row['ctrl_end']},"
                     f" 200 pages {row['pages']}, {row['memory']}")
    time_cell, memory_cell = ratio_cells(rows, peer_names)
    peers = ", ".join(f"{p.name} {p.version()}" for p in programs if p.name != "bivane")
    if not finished_peers(rows, peer_names):
        peers += " (none ran or finished: the absolute targets alone)"
    line = (f"| bench/gui/run.py: the main window's first painted differences, Ctrl+End and 200 PageUp"
            f" (each until the picture settles) and VmHWM, {' and '.join(f'{s:,}' for s in sizes)}-line pairs,"
            f" one Xvfb a run, framebuffer polled every 5 ms, warm file cache, medians (ranges) of the runs: "
            + "; ".join(cells) + f" | {peers or '-'} | {time_cell} | {memory_cell} | {load_average()} on"
            f" {os.cpu_count()} processors | {date} | `bench/gui/run.py` |")
    path = os.path.join(ROOT, "bench", "README.md")
    with open(path) as f:
        lines = f.read().split("\n")
    # One row per benchmark: this benchmark's row is replaced, else the row
    # joins the benchmark table (the first one of the file).
    mine = next((k for k, l in enumerate(lines) if l.startswith("| bench/gui/run.py:")), None)
    at = next((k for k, l in enumerate(lines) if l.startswith("| benchmark (workload)")), None)
    if mine is not None:
        lines[mine] = line
    elif at is None:
        lines.append(line)
    else:
        while at + 1 < len(lines) and lines[at + 1].startswith("|"):
            at += 1
        lines.insert(at + 1, line)
    with open(path + ".tmp", "w") as f:
        f.write("\n".join(lines))
    os.replace(path + ".tmp", path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--programs", default="bivane,meld,kdiff3")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sizes", default="1000000,100000")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--data", default="/tmp/bivane_gui_bench")
    parser.add_argument("--probe-check", action="store_true")
    parser.add_argument("--no-readme", action="store_true")
    args = parser.parse_args()

    # One session bus for the whole benchmark, so that the peers find one.
    if os.environ.get("BIVANE_GUI_BENCH_SESSION") != "1":
        if not shutil.which("dbus-run-session"):
            sys.exit("run.py: dbus-run-session is missing (scripts/install-deps installs dbus)")
        env = dict(os.environ, BIVANE_GUI_BENCH_SESSION="1")
        os.execvpe("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv], env)

    for tool in ("Xvfb", "xdotool"):
        if not shutil.which(tool):
            sys.exit(f"run.py: {tool} is missing (scripts/install-deps)")
    os.makedirs(args.data, exist_ok=True)
    if args.probe_check:
        sys.exit(0 if probe_check(args.build, args.data, args.runs) else 1)

    sizes = [int(s) for s in args.sizes.split(",") if s]
    pairs = {}
    for size in sizes:
        folder = os.path.join(args.data, str(size))
        left, right = os.path.join(folder, "left.txt"), os.path.join(folder, "right.txt")
        if not (os.path.exists(left) and os.path.exists(right)):
            subprocess.run([sys.executable, os.path.join(HERE, "gen_pair.py"), folder, str(size)], check=True)
        pairs[size] = (left, right)
    warm([p for pair in pairs.values() for p in pair])

    names = [n for n in args.programs.split(",") if n]
    programs = [Program(n, args.build) for n in names]
    ran = []
    for p in programs:
        if not p.executable() or not os.access(p.executable(), os.X_OK):
            p.failure = f"did not run under Xvfb: {p.name} is not installed"
        elif calibrate(p, args.data):
            ran.append(p)
        print(f"{p.name}: " + (p.failure or f"{len(p.colours)} difference colours"), flush=True)
    peer_names = [p.name for p in ran if p.name in PEERS]
    if any(n in PEERS for n in names) and not peer_names and "gvim" not in names:
        # Neither peer ran: gvim's diff mode is the peer.
        fallback = Program("gvim", args.build)
        if fallback.executable() and calibrate(fallback, args.data):
            ran.append(fallback)
            peer_names = ["gvim"]
        print("gvim: " + (fallback.failure or "the peer in their place"), flush=True)
        programs.append(fallback)
    elif "gvim" in names:
        peer_names += ["gvim"]

    stamp_dir = tempfile.mkdtemp(prefix="bivane-gui-bench-stamps-")
    results = {(p.name, s): [] for p in ran for s in sizes}
    given_up = set()
    for k in range(args.runs):
        for size in sizes:
            for p in ran:
                if (p.name, size) in given_up:
                    continue
                r = measure(p, *pairs[size], stamp_dir=stamp_dir)
                results[(p.name, size)].append(r)
                if r.get("failed") == "not finished":
                    given_up.add((p.name, size))
                print(f"run {k + 1}: {p.name} {size:,}: " + ", ".join(
                    f"{key} {val:.3f}" if isinstance(val, float) else f"{key} {val}" for key, val in r.items()),
                    flush=True)
    shutil.rmtree(stamp_dir, ignore_errors=True)
    rows = summarise(results)
    for p in programs:
        if p.failure:
            for size in sizes:
                rows.append({"program": p.name, "size": size, "runs": 0, "failed": [p.failure], "paint": "-",
                             "ctrl_end": "-", "pages": "-", "per_page": "-", "memory": "-", "stamp": "",
                             "medians": {}})
    notes = targets(rows, peer_names)
    if not finished_peers(rows, peer_names):
        notes.append("No peer ran or finished: the absolute targets alone apply.")
    print()
    print(f"warm file cache; load {load_average()}; {os.cpu_count()} processors; " +
          ", ".join(f"{p.name} {p.version()}" for p in programs))
    print(table(rows))
    for n in notes:
        print(n)
    for row in rows:
        if row["program"] == "bivane" and row["size"] <= 100_000 and "stamp_worst" in row:
            verdict = "agree" if row["stamp_worst"] <= 0.050 else "DO NOT agree"
            print(f"stamp and framebuffer on the {row['size']:,}-line pair: worst {row['stamp_worst'] * 1000:.0f} ms"
                  f" apart, {verdict} within 50 ms")
            if "early_worst" in row:
                verdict = "agree" if row["early_worst"] <= 0.050 else "DO NOT agree"
                print(f"stamp and the first frame with the colours (before the picture settled): worst"
                      f" {row['early_worst'] * 1000:.0f} ms apart, {verdict} within 50 ms")
    if not args.no_readme:
        append_readme(rows, notes, programs, sizes, peer_names)


if __name__ == "__main__":
    main()
