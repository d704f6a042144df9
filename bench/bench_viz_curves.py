"""Finely drawn curves in an axonometric picture with pairwise face ordering: one METAL1 disc of
radius 20 um (z 0-0.3) drawn with 5,000, 10,000 and 20,000 vertices, and 100 rings (outer radius
20 um, width 1 um, 1,000 vertices on each edge) side by side, against the same scenes in the
`depth` mode, which only sorts. Median of several whole renders through `viz_render_svg`; the
growth exponent of the disc from 5,000 to 20,000 vertices should stay near 1.

    python3 bench/bench_viz_curves.py [--repeat R]

Before and after the pairwise order read a many-edged outline through a tree of its edges' boxes
(instead of every edge against every edge of the other face), a cap's plane tests through its
convex hull, and a face over many cells of the pair grid through those cells (instead of against
every face), medians of 3 (before) and 5 (after) renders on the shared machine:

    scene                          pairwise before -> after    depth
    disc, 5,000 vertices              2,278 ms ->  14 ms          6 ms
    disc, 10,000 vertices             9,354 ms ->  29 ms         12 ms
    disc, 20,000 vertices            34,325 ms ->  61 ms         26 ms
    100 rings of 2,000 vertices      29,434 ms -> 804 ms        368 ms
    growth exponent 5,000 -> 20,000       1.96 -> 1.08

With --glb, the binary glTF of one METAL1 disc of radius 200 um (every vertex distinct on the 1 nm
grid) through `viz_render_glb`. Before and after the caps of rings that neither cross nor run
along one another were triangulated directly instead of going through the polygon engine's
strictly-simple pass (quadratic in the vertices of one outline): medians of 3 renders before (one
past a minute), means of the medians of two runs of 5 after, on the shared, loaded machine. The
growth exponent from 100,000 to 400,000 vertices is now 1.18 (the rest of the render's own):

    disc, 10,000 vertices          182 ms ->     43 ms
    disc, 20,000 vertices          732 ms ->     96 ms
    disc, 40,000 vertices        2,814 ms ->    152 ms
    disc, 100,000 vertices      31,545 ms ->    456 ms
    disc, 400,000 vertices    > 1,200 s  ->  2,343 ms    (before: stopped after 20 minutes)

    python3 bench/bench_viz_curves.py --glb [--glb-sizes N ...]
"""

import argparse
import json
import math
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))

from zor_pux import Design, Shape, Technology, _core  # noqa: E402
from zor_pux._core import LayerId, Library  # noqa: E402

METAL1 = LayerId(7, 0)


def circle(cx, cy, r, n):
    return [(cx + round(r * math.cos(2 * math.pi * i / n)), cy + round(r * math.sin(2 * math.pi * i / n)))
            for i in range(n)]


def design(polygons):
    tech = Technology.default()
    lib = Library.with_technology("lib", tech)
    top = lib.create_cell("top")
    for p in polygons:
        lib.add_shape_to_cell_unchecked(top, METAL1, Shape.polygon(p))
    return Design(tech, lib)


def disc(n):
    return design([circle(0, 0, 20000, n)])


def rings(count, n):
    """Rings as drawn in a layout: the outer edge, a slit in, the inner edge the other way round."""
    polygons = []
    for k in range(count):
        cx, cy = (k % 10) * 45000, (k // 10) * 45000
        outer = circle(cx, cy, 20000, n // 2)
        inner = circle(cx, cy, 19000, n // 2)
        polygons.append(outer + [outer[0]] + [inner[0]] + inner[:0:-1] + [inner[0]])
    return design(polygons)


def config(sort):
    return json.dumps({
        "schema_version": 1,
        "view": {"mode": "axonometric", "azimuth": 30, "elevation": 30, "scale": 20, "z_exaggeration": 1,
                 "margin": 5, "sort": sort},
        "style": {"materials": {"m": {"fill": "from_tech", "stroke": "#202020"}}},
        "solid": [{"name": "m1", "expr": "METAL1", "z": ["0", "0.3"], "style": "m"}],
    })


def glb_timed(d, repeat, limit):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        _core.viz_render_glb(d, "top", config("pairwise"))
        times.append(time.perf_counter() - t)
        if times[-1] > limit:
            break
    return statistics.median(times)


def timed(d, sort, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        _core.viz_render_svg(d, "top", config(sort))
        times.append(time.perf_counter() - t)
    return statistics.median(times)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--glb", action="store_true",
                        help="only the binary glTF of discs of 10,000 to 400,000 vertices")
    parser.add_argument("--glb-sizes", type=int, nargs="*", default=[10000, 20000, 40000, 100000, 400000])
    args = parser.parse_args()
    if args.glb:
        # A 200 um disc, so that every one of its vertices is distinct on the 1 nm grid.
        print(f"{'scene':<30} {'glb':>10}")
        for n in args.glb_sizes:
            # A render slower than a minute is timed once.
            ms = glb_timed(design([circle(0, 0, 200000, n)]), args.repeat, 60) * 1000
            print(f"{f'disc 200 um, {n} vertices':<30} {ms:>8.0f} ms", flush=True)
        return 0
    rows = [(f"disc, {n} vertices", disc(n), n) for n in (5000, 10000, 20000)]
    rows.append(("100 rings of 2,000 vertices", rings(100, 2000), None))
    print(f"{'scene':<30} {'pairwise':>10} {'depth':>10}")
    disc_times = {}
    for name, d, n in rows:
        pairwise, depth = timed(d, "pairwise", args.repeat), timed(d, "depth", args.repeat)
        if n is not None:
            disc_times[n] = pairwise
        print(f"{name:<30} {pairwise * 1000:>8.0f} ms {depth * 1000:>7.0f} ms", flush=True)
    print(f"growth exponent 5,000 -> 20,000 vertices: {math.log(disc_times[20000] / disc_times[5000]) / math.log(4):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
