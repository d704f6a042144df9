"""Legalization: a photonic ring (1000-vertex circles, radius 10 µm, width 0.5 µm, grid 1 nm) and a
10k-vertex spline waveguide at step 16 nm, each plain (minimum width 200 nm: the spline row is the
default setting on a long curve) and with notch fill (minimum notch 200 nm), and the ring as its
radius doubles; then a 40-point star at step 20 nm (grid 10 nm) under a notch of 20 nm and no width
rule (radius 4 µm and 16 µm), whose notch fill settles after a few rounds and alternations. Prints the median time of the core call, the cells the quadtree walk examined
(against its budget of 4,194,304 cells), the quadtree's block count, the blocks left after pruning,
the repair iterations, and the result. A second table sets outward mode against
plain mode (no width rule) on circles of 1k and 10k vertices and on the spline, with the ratio
outward / plain. No peer offers legalization, so there is no comparison column.

    python3 bench/bench_legalize.py [--runs N] [--quick]

The figures come from the C++ driver `zor_legalize_bench` (bench/legalize_bench.cpp) in the build
tree, which can see the block counts; the Python call adds only the copy of the result.
"""

import math
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))

from zor_pux import _core as core  # noqa: E402


def python_ring_ms(runs: int) -> float:
    n = 1000
    outer = [(10_000 * math.cos(2 * math.pi * i / n), 10_000 * math.sin(2 * math.pi * i / n)) for i in range(n)]
    inner = [(9_500 * math.cos(-2 * math.pi * i / n), 9_500 * math.sin(-2 * math.pi * i / n)) for i in range(n)]
    ring = [(round(x), round(y)) for x, y in outer + [outer[0]] + inner + [inner[0]]]
    cfg = core.LegalizeConfig(16, 1, min_width=200)
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        core.legalize_polygon(ring, cfg)
        times.append((time.perf_counter() - t) * 1000)
    return sorted(times)[len(times) // 2]


def main() -> int:
    args = sys.argv[1:]
    runs = int(args[args.index("--runs") + 1]) if "--runs" in args else 5
    build = os.environ.get("BUILD", os.path.join(ROOT, "build"))
    exe = os.path.join(build, "zor_core", "zor_legalize_bench")
    if not os.access(exe, os.X_OK):
        print(f"missing {exe}: run `make build` first")
        return 1
    # The driver's profiling-on counting runs draw on standard error; only the table matters.
    rc = subprocess.call([exe, *args], stderr=subprocess.DEVNULL)
    print(f"\nthe ring through Python (legalize_polygon, median of {runs}): {python_ring_ms(runs):.1f} ms")
    return rc


if __name__ == "__main__":
    sys.exit(main())
