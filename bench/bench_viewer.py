"""Viewer frame times (median and worst) panning and zooming over 10k, 100k and 1M shapes, and the
render-cache build time, in a window on a virtual X server with Mesa's software renderer; then the
cost of selecting a cell of 99,856 rectangles (time, first whole-layout paint, resident memory before
and at the peak) with DRC and halos off, each alone, both (a new window's switches) and both with the
layer's own halo box ticked, each in a process of its own; last, the same selection in a real window
(launch_viewer under Xvfb, driven with xdotool): a click on the cell in the list and a wheel notch,
the time until the window shows the notch and its memory before and at the peak; and ticking the
halo box of a layer of 100,000 squares 300 wide at a pitch of 600 (in process, then in a real
window): the time until the window shows the halos, then until it shows the whole grid after thirty
notches out, with its memory before the tick and at the peak."""

import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.environ.get("BUILD", os.path.join(HERE, "..", "build"))


def grid_script(columns, rows, pitch, size):
    """A window showing a small root first, and a cell of METAL1 squares `size` wide at `pitch`."""
    return textwrap.dedent(
        f"""
        from zor_pux import Design, Shape, Technology, _core
        from zor_pux._core import Library

        tech = Technology.default()
        lib = Library.with_technology("demo", tech)
        m1 = lib.layer_id_by_name("METAL1")
        lib.add_shape_to_cell_unchecked(lib.create_cell("aaa_small"), m1, Shape.rect(0, 0, 500, 500))
        big = lib.create_cell("big")
        for i in range({columns} * {rows}):
            x, y = i % {columns} * {pitch}, i // {columns} * {pitch}
            lib.add_shape_to_cell_unchecked(big, m1, Shape.rect(x, y, x + {size}, y + {size}))
        _core.launch_viewer(Design(tech, lib), debug=True)
        """
    )


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        return int(f.read().split(field + ":")[1].split()[0])


class Window:
    """A viewer window running `script` under its own virtual X server, driven with xdotool."""

    TITLE = "GDS Layout Viewer (via Python)"

    def __init__(self, script, tmp, display):
        self.display = display
        self.shot, self.err = os.path.join(tmp, "shot.ppm"), os.path.join(tmp, "err.txt")
        self.env = dict(os.environ, DISPLAY=display, TMPDIR=tmp, ZOR_PUX_TEST_HOOKS="1",
                        ZOR_VIEWER_SCREENSHOT=self.shot)
        with open(self.err, "w") as e:
            self.process = subprocess.Popen([sys.executable, "-c", script], env=self.env,
                                            stdout=subprocess.DEVNULL, stderr=e)

    def xdo(self, *args):
        return subprocess.run(["xdotool", *map(str, args)], env=self.env, check=True, capture_output=True,
                              text=True).stdout

    def log(self):
        with open(self.err) as f:
            return f.read()

    def alive(self):
        return self.process.poll() is None

    def picture(self):
        return os.stat(self.shot).st_mtime_ns

    def frames(self, n, t0, limit=300, seen=None):
        """Waits for `n` pictures of the window newer than `seen` (the one shown now); the time
        since `t0`."""
        seen = self.picture() if seen is None else seen
        while n and self.alive() and time.monotonic() - t0 < limit:
            now = os.stat(self.shot).st_mtime_ns
            if now != seen:
                seen, n = now, n - 1
            time.sleep(0.005)
        return time.monotonic() - t0

    def shown(self):
        """Waits for the first picture; the window's id."""
        from x11_window import find_window

        end = time.monotonic() + 120
        while not (os.path.exists(self.shot) and find_window(self.TITLE, self.display)) and time.monotonic() < end:
            time.sleep(0.1)
        time.sleep(1.0)
        return self.xdo("search", "--name", "^GDS Layout Viewer \\(via Python\\)$").split()[0]

    def close(self):
        from x11_window import close_window

        close_window(self.TITLE, self.display)
        self.process.wait(timeout=120)


@contextlib.contextmanager
def window(script, what):
    """A `Window`, or None (said why) where the tools for one are missing."""
    for tool in ("Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            print(f"{tool} missing: skipping {what}")
            yield None
            return
    sys.path.insert(0, os.path.join(HERE, "..", "tests"))
    from x11_window import virtual_display

    with tempfile.TemporaryDirectory() as tmp, virtual_display("1600x1000x24") as display:
        w = Window(script, tmp, display)
        try:
            yield w
        finally:
            if w.alive():
                w.process.kill()
                w.process.wait()


def window_selection() -> None:
    """Selecting the cell of 99,856 squares in a real window: click, notch, and wait for the picture."""
    with window(grid_script(316, 316, 1000, 500), "the window selection") as w:
        if w is None:
            return
        win = w.shown()
        steady = status_kb(w.process.pid, "VmRSS")
        w.xdo("mousemove", "--window", win, 28, 82)
        # The toolkit must have drawn a frame with the pointer over the row before the press.
        w.frames(2, time.monotonic(), limit=float("inf"))
        before = w.picture()
        t0 = time.monotonic()
        w.xdo("click", 1)
        # A pointer moved away within the frame of the press can cost the click; the notch follows
        # once the selection has started.
        while 'set_selected_cell: "big"' not in w.log() and w.alive() and time.monotonic() - t0 < 30:
            time.sleep(0.001)
        w.xdo("mousemove", "--window", win, 550, 300, "click", 4)
        # The notch is shown by the second frame drawn once the selection is done.
        while w.alive() and time.monotonic() - t0 < 300:
            parts = w.log().split('set_selected_cell: "big"')
            if len(parts) == 2 and "DRC done" in parts[1]:
                break
            time.sleep(0.005)
        answered = w.frames(2, t0, seen=before)
        if not w.alive():
            print(f"  window: the window ended (status {w.process.returncode}) after {answered:.1f} s")
            return
        peak = status_kb(w.process.pid, "VmHWM")
        print(f"  window: click and notch answered in {answered:.2f} s; steady {steady // 1024} MB, "
              f"peak {peak // 1024} MB")
        w.close()


def window_tick() -> None:
    """Ticking METAL1's halo box with 100,000 squares selected, in a real window, then thirty
    notches out to the whole grid."""
    with window(grid_script(400, 250, 600, 300), "the window tick") as w:
        if w is None:
            return
        win = w.shown()
        w.xdo("mousemove", "--window", win, 28, 82)
        w.frames(2, time.monotonic())
        w.xdo("click", 1)
        while "DRC done" not in w.log().split('set_selected_cell: "big"')[-1] and w.alive():
            time.sleep(0.05)
        w.xdo("mousemove", "--window", win, 126, 402)
        w.frames(2, time.monotonic())
        time.sleep(1.0)
        steady = status_kb(w.process.pid, "VmRSS")
        t0 = time.monotonic()
        w.xdo("click", 1)
        while "overlay cache done" not in w.log() and w.alive() and time.monotonic() - t0 < 300:
            time.sleep(0.005)
        ticked = w.frames(2, t0)
        tick_peak = status_kb(w.process.pid, "VmHWM") if w.alive() else 0
        w.xdo("mousemove", "--window", win, 550, 300)
        t1 = time.monotonic()
        w.xdo("click", "--repeat", 30, "--delay", 0, 5)
        whole = w.frames(2, t1)
        mark = len(w.log())
        w.frames(5, time.monotonic())
        # The halo pass reports itself when it takes more than 5 ms.
        passes = [float(line.split(":")[1].strip().rstrip("ms")) for line in w.log()[mark:].splitlines()
                  if line.startswith("[frame] draw_drc_overlays:")]
        later = max(passes, default=0.0)
        if not w.alive():
            print(f"  window tick: the window ended (status {w.process.returncode})")
            return
        peak = status_kb(w.process.pid, "VmHWM")
        print(f"  window tick: halos shown in {ticked:.2f} s (steady {steady // 1024} MB, peak {tick_peak // 1024} MB); "
              f"whole grid shown {whole:.2f} s after 30 notches out, halo pass then {later:.0f} ms a frame "
              f"(0: under 5 ms); "
              f"peak {peak // 1024} MB")
        w.close()


def main() -> int:
    exe = os.path.join(BUILD, "zor_gui", "zor_gui_viewer_bench")
    if not os.path.exists(exe):
        print("viewer bench not built (make build)")
        return 0
    if shutil.which("xvfb-run") is None:
        print("xvfb-run missing: skipping the viewer bench")
        return 0
    sizes = [int(a) for a in sys.argv[1:]] or [10_000, 100_000, 1_000_000]
    select = os.path.join(BUILD, "zor_gui", "zor_gui_viewer_select_bench")
    if os.path.exists(select):
        print("selecting a cell of 99,856 rectangles:")
        for mode in ("plain", "drc", "halos", "all", "ticked"):
            r = subprocess.run([select, "99856", mode], capture_output=True, text=True)
            sys.stdout.write("  " + r.stdout)
            if r.returncode != 0:
                sys.stdout.write(r.stderr)
                return r.returncode
        window_selection()
        print("ticking the halo box of 100,000 squares 300 wide at a pitch of 600:")
        r = subprocess.run([select, "100000", "tick", "300", "600"], capture_output=True, text=True)
        sys.stdout.write("  " + r.stdout)
        if r.returncode != 0:
            sys.stdout.write(r.stderr)
            return r.returncode
        window_tick()
    for n in sizes:
        r = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", exe, str(n)], capture_output=True, text=True)
        sys.stdout.write(r.stdout)
        if r.returncode != 0:
            sys.stdout.write(r.stderr)
            return r.returncode
    return 0


if __name__ == "__main__":
    sys.exit(main())
