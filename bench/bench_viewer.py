"""Viewer frame times (median and worst) panning and zooming over 10k, 100k and 1M shapes, and the
render-cache build time, in a window on a virtual X server with Mesa's software renderer; then the
cost of selecting a cell of 99,856 rectangles (time, first whole-layout paint, resident memory before
and at the peak) with DRC and halos off, each alone, both (a new window's switches) and both with the
layer's own halo box ticked, each in a process of its own."""

import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.environ.get("BUILD", os.path.join(HERE, "..", "build"))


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
    for n in sizes:
        r = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", exe, str(n)], capture_output=True, text=True)
        sys.stdout.write(r.stdout)
        if r.returncode != 0:
            sys.stdout.write(r.stderr)
            return r.returncode
    return 0


if __name__ == "__main__":
    sys.exit(main())
