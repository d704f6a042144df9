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

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.environ.get("BUILD", os.path.join(HERE, "..", "build"))


WINDOW_SCRIPT = textwrap.dedent(
    """
    from zor_pux import Design, Shape, Technology, _core
    from zor_pux._core import Library

    tech = Technology.default()
    lib = Library.with_technology("demo", tech)
    m1 = lib.layer_id_by_name("METAL1")
    lib.add_shape_to_cell_unchecked(lib.create_cell("aaa_small"), m1, Shape.rect(0, 0, 500, 500))
    big = lib.create_cell("big")
    for i in range(316 * 316):
        x, y = i % 316 * 1000, i // 316 * 1000
        lib.add_shape_to_cell_unchecked(big, m1, Shape.rect(x, y, x + 500, y + 500))
    _core.launch_viewer(Design(tech, lib), debug=True)
    """
)


TICK_SCRIPT = textwrap.dedent(
    """
    from zor_pux import Design, Shape, Technology, _core
    from zor_pux._core import Library

    tech = Technology.default()
    lib = Library.with_technology("demo", tech)
    m1 = lib.layer_id_by_name("METAL1")
    lib.add_shape_to_cell_unchecked(lib.create_cell("aaa_small"), m1, Shape.rect(0, 0, 500, 500))
    big = lib.create_cell("big")
    for i in range(400 * 250):
        x, y = i % 400 * 600, i // 400 * 600
        lib.add_shape_to_cell_unchecked(big, m1, Shape.rect(x, y, x + 300, y + 300))
    _core.launch_viewer(Design(tech, lib), debug=True)
    """
)


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        return int(f.read().split(field + ":")[1].split()[0])


def window_selection() -> None:
    """Selecting the cell of 99,856 squares in a real window: click, notch, and wait for the picture."""
    for tool in ("Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            print(f"{tool} missing: skipping the window selection")
            return
    sys.path.insert(0, os.path.join(HERE, "..", "tests"))
    from x11_window import close_window, find_window, virtual_display

    title = "GDS Layout Viewer (via Python)"
    with tempfile.TemporaryDirectory() as tmp, virtual_display("1600x1000x24") as display:
        shot, err = os.path.join(tmp, "shot.ppm"), os.path.join(tmp, "err.txt")
        env = dict(os.environ, DISPLAY=display, TMPDIR=tmp, ZOR_PUX_TEST_HOOKS="1", ZOR_VIEWER_SCREENSHOT=shot)
        with open(err, "w") as e:
            window = subprocess.Popen([sys.executable, "-c", WINDOW_SCRIPT], env=env, stdout=subprocess.DEVNULL, stderr=e)
        xdo = lambda *a: subprocess.run(["xdotool", *map(str, a)], env=env, check=True, capture_output=True, text=True).stdout
        log = lambda: open(err).read()
        try:
            end = time.monotonic() + 120
            while not (os.path.exists(shot) and find_window(title, display)) and time.monotonic() < end:
                time.sleep(0.1)
            time.sleep(1.0)
            win = xdo("search", "--name", "^GDS Layout Viewer \\(via Python\\)$").split()[0]
            steady = status_kb(window.pid, "VmRSS")
            xdo("mousemove", "--window", win, 28, 82)
            # The toolkit must have drawn a frame with the pointer over the row before the press.
            seen, frames = os.stat(shot).st_mtime_ns, 0
            while frames < 2:
                now = os.stat(shot).st_mtime_ns
                if now != seen:
                    seen, frames = now, frames + 1
                time.sleep(0.005)
            t0 = time.monotonic()
            xdo("click", 1)
            xdo("mousemove", "--window", win, 550, 300, "click", 4)
            # The notch is shown by the second frame drawn once the selection is done.
            while window.poll() is None and time.monotonic() - t0 < 300:
                parts = log().split('set_selected_cell: "big"')
                if len(parts) == 2 and "DRC done" in parts[1]:
                    break
                time.sleep(0.005)
            frames = 0
            while frames < 2 and window.poll() is None and time.monotonic() - t0 < 300:
                now = os.stat(shot).st_mtime_ns
                if now != seen:
                    seen, frames = now, frames + 1
                time.sleep(0.005)
            answered = time.monotonic() - t0
            if window.poll() is not None:
                print(f"  window: the window ended (status {window.returncode}) after {answered:.1f} s")
                return
            peak = status_kb(window.pid, "VmHWM")
            print(f"  window: click and notch answered in {answered:.2f} s; steady {steady // 1024} MB, "
                  f"peak {peak // 1024} MB")
            close_window(title, display)
            window.wait(timeout=120)
        finally:
            if window.poll() is None:
                window.kill()
                window.wait()


def window_tick() -> None:
    """Ticking METAL1's halo box with 100,000 squares selected, in a real window, then thirty
    notches out to the whole grid."""
    for tool in ("Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            print(f"{tool} missing: skipping the window tick")
            return
    sys.path.insert(0, os.path.join(HERE, "..", "tests"))
    from x11_window import close_window, find_window, virtual_display

    title = "GDS Layout Viewer (via Python)"
    with tempfile.TemporaryDirectory() as tmp, virtual_display("1600x1000x24") as display:
        shot, err = os.path.join(tmp, "shot.ppm"), os.path.join(tmp, "err.txt")
        env = dict(os.environ, DISPLAY=display, TMPDIR=tmp, ZOR_PUX_TEST_HOOKS="1", ZOR_VIEWER_SCREENSHOT=shot)
        with open(err, "w") as e:
            window = subprocess.Popen([sys.executable, "-c", TICK_SCRIPT], env=env, stdout=subprocess.DEVNULL, stderr=e)
        xdo = lambda *a: subprocess.run(["xdotool", *map(str, a)], env=env, check=True, capture_output=True, text=True).stdout
        log = lambda: open(err).read()

        def frames(n, t0, limit=300):
            seen = os.stat(shot).st_mtime_ns
            while n and window.poll() is None and time.monotonic() - t0 < limit:
                now = os.stat(shot).st_mtime_ns
                if now != seen:
                    seen, n = now, n - 1
                time.sleep(0.005)
            return time.monotonic() - t0

        try:
            end = time.monotonic() + 120
            while not (os.path.exists(shot) and find_window(title, display)) and time.monotonic() < end:
                time.sleep(0.1)
            time.sleep(1.0)
            win = xdo("search", "--name", "^GDS Layout Viewer \\(via Python\\)$").split()[0]
            xdo("mousemove", "--window", win, 28, 82)
            frames(2, time.monotonic())
            xdo("click", 1)
            while "DRC done" not in log().split('set_selected_cell: "big"')[-1] and window.poll() is None:
                time.sleep(0.05)
            xdo("mousemove", "--window", win, 126, 402)
            frames(2, time.monotonic())
            time.sleep(1.0)
            steady = status_kb(window.pid, "VmRSS")
            t0 = time.monotonic()
            xdo("click", 1)
            while "overlay cache done" not in log() and window.poll() is None and time.monotonic() - t0 < 300:
                time.sleep(0.005)
            ticked = frames(2, t0)
            tick_peak = status_kb(window.pid, "VmHWM") if window.poll() is None else 0
            xdo("mousemove", "--window", win, 550, 300)
            t1 = time.monotonic()
            xdo("click", "--repeat", 30, "--delay", 0, 5)
            whole = frames(2, t1)
            mark = len(log())
            frames(5, time.monotonic())
            # The halo pass reports itself when it takes more than 5 ms.
            passes = [float(line.split(":")[1].strip().rstrip("ms")) for line in log()[mark:].splitlines()
                      if line.startswith("[frame] draw_drc_overlays:")]
            later = max(passes, default=0.0)
            if window.poll() is not None:
                print(f"  window tick: the window ended (status {window.returncode})")
                return
            peak = status_kb(window.pid, "VmHWM")
            print(f"  window tick: halos shown in {ticked:.2f} s (steady {steady // 1024} MB, peak {tick_peak // 1024} MB); "
                  f"whole grid shown {whole:.2f} s after 30 notches out, halo pass then {later:.0f} ms a frame "
                  f"(0: under 5 ms); "
                  f"peak {peak // 1024} MB")
            close_window(title, display)
            window.wait(timeout=120)
        finally:
            if window.poll() is None:
                window.kill()
                window.wait()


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
