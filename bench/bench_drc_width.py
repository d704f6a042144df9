"""Polygon-mode minimum width on shapes that once took minutes: many-sided rings and discs, a
wide path under a larger threshold.

    python bench/bench_drc_width.py [--only NAME ...] [--timeout SECONDS]

Each row runs in a child process of its own: it builds one cell, then times the polygon-mode
width check of one rule, `check_min_width_cell` (what `run_drc(..., use_edge_pair=False)` runs
for a MinWidth rule, without the grid and angle checks every run adds, which on the million-edge
disc report a million off-angle edges), and reports that time, the child's memory before the
check (interpreter, module, cell) and its peak, and the number of findings. A row that runs past
the timeout is cut off and says so. Single-threaded, like every check. Not part of the tests.

Rows:
- ring waveguide: radius 100 um, 400 nm wide (DBU 1 nm), 500 / 2,000 / 8,000 vertices on each of
  its two circles, under a 500 DBU rule (narrow everywhere);
- the same 8,000-vertex ring with a wide pad on it (narrow only along the ring, so it is probed);
- a Butt path of 32 / 64 points on a circle of radius 79,770, 10^6 wide, under 10^7;
- a 300-vertex disc of radius 3.2e7 under 10^9 (narrower than the rule everywhere);
- a 1,000- and a 1,000,000-vertex disc of radius 10^8 under 500 (wide everywhere);
- a 400-vertex disc of radius 10^6 under 10^8: too small for the opening to report it whole, so
  the probes cover it with strips cast across it from all round, which cross one another;
- random rectangles at 100k, 1M and 4M shapes, some 24 % of the area covered (see below);
- rows marked (1) test a single polygon with `check_min_width_morphological`: a 20,000-vertex disc
  of radius 1.0808e9 under 2^31 - 2 and one of radius 10^8 under 1.99e8 (convex, threshold just
  short of the diameter, so the erosion keeps a small disc); a 20,000-vertex disc of radius 10^6
  under 1.98e6, which rounding to the grid leaves with dents of less than a DBU; one of radius
  10^5 under 1.9e5, whose edges of 31 DBU rounding turns every which way. The rows without (1)
  run the same dented and rough discs through `check_min_width_cell`.

Figures on the shared 8-core machine, before and after the probes and the opening were reworked
(time of the check, peak memory of the child, findings):

    row                    before                       after
    ring 500                11.20 s    571 MB    2      0.00 s     43 MB   2
    ring 2000                9.69 s    972 MB    2      0.01 s     45 MB   2
    ring 8000               17.19 s   1887 MB    2      0.03 s     52 MB   2
    ring 8000 with pad      16.67 s   1740 MB    1      0.48 s    115 MB   1
    path 32                 11.21 s    732 MB   15      0.01 s     31 MB   5
    path 64                 23.59 s   1517 MB  201      0.03 s     34 MB   5
    disc 300 at 1e9         73.55 s   2110 MB    1      0.00 s     29 MB   1
    disc 1000 at 500         0.02 s     31 MB   68      0.00 s     30 MB   0
    disc 1M at 500         241.97 s    774 MB  209      1.45 s    308 MB   0
    small disc 400 at 1e8   86.01 s   2182 MB    1      0.04 s     33 MB   1

Before and after convex and shallowly dented polygons were opened without the offset engine and
the single-rule check took the polygon-mode bound (one core):

    row                         before                  after
    disc 20000 at 2^31-2 (1)    22.33 s   46 MB   0     0.03 s   36 MB   0
    disc 20000 at 1.99e8 (1)    58.67 s   47 MB   0     0.03 s   36 MB   0
    dented 20000 at 1.98e6 (1)  10.17 s   46 MB   0     0.03 s   36 MB   0
    dented 20000 at 1.98e6       7.81 s   45 MB   0     0.03 s   35 MB   0
    rough 20000 at 1.9e5 (1)     8.12 s   44 MB   0     7.34 s   44 MB   0
    rough 20000 at 1.9e5         6.89 s   43 MB   0     0.05 s   40 MB   refused

Random rectangles 20 to 400 DBU a side over a square 400·sqrt(n) DBU wide (some 24 % of it
covered) under a 100 DBU rule, before and after the clustering of the shapes into merged regions
grew a cluster only by the strips its running box adds (time of the check, peak memory of the
child; one core of the shared machine). At this density one cluster's box takes in nearly the whole
layer, and each shape that joined it made the clustering rescan the border of the box:

    row                    before                          after
    rects 100k               3.09 s     92 MB    33529       2.15 s     84 MB    33529
    rects 1M                68.94 s    649 MB   335841      30.29 s    611 MB   335841
    rects 4M               895.47 s   2333 MB  1341469     140.20 s   2175 MB  1341469

From 1M to 4M the time now grows with an exponent of 1.10 (1.85 before). The clustering itself
takes some 3 s of the 1M row (40 s before) and 17 s of the 4M row; the rest is the width of the
merged regions, opened and probed one by one.

The rough disc is neither convex nor dented shallowly enough, so the single polygon still goes
through the engine; the cell check refuses it as `run_drc(..., use_edge_pair=False)` does
(`drc::too_many_crossings`).

The ring's two findings are its outer ring and its hole. The path's other findings are holes of a
few DBU² that rounding leaves in the union of its strips (the union of the path's own pieces has
none), the discs' were slivers along their edges (they are wide everywhere). The million-vertex
disc holds 167 MB before the check (the cell and the Python list it was built from).
"""

import argparse
import os
import subprocess
import sys
import textwrap

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

CHILD = textwrap.dedent("""
    import math, random, resource, sys, time
    sys.path.insert(0, {python!r})
    from zor_pux import Cell, EndStyle, LayerId, Shape, check_min_width_cell, check_min_width_morphological, difference

    L = LayerId(1)

    def circle(n, r):
        return [(round(r * math.cos(2 * math.pi * k / n)), round(r * math.sin(2 * math.pi * k / n)))
                for k in range(n)]

    def ring(cell, n, pad):
        for p in difference([Shape.polygon(circle(n, 100200))], [Shape.polygon(circle(n, 99800))]):
            cell.add_shape(L, Shape.polygon(p.to_numpy().tolist()), check=False)
        if pad:
            cell.add_shape(L, Shape.rect(99000, -5000, 110000, 5000), check=False)

    def random_rects(cell, n):
        rng = random.Random(1)
        span = int(n ** 0.5 * 400)
        for _ in range(n):
            x, y = rng.randrange(0, span, 5), rng.randrange(0, span, 5)
            cell.add_shape(L, Shape.rect(x, y, x + rng.randrange(20, 400, 5), y + rng.randrange(20, 400, 5)),
                           check=False)

    kind, n, width, call = {kind!r}, {n!r}, {width!r}, {call!r}
    cell = Cell(kind)
    if kind == "rects":
        random_rects(cell, n)
    elif kind == "ring":
        ring(cell, n, False)
    elif kind == "ring+pad":
        ring(cell, n, True)
    elif kind == "path":
        cell.add_shape(L, Shape.path(circle(n, 79770), 10**6, EndStyle.Butt), check=False)
    else:
        cell.add_shape(L, Shape.polygon(circle(n, {radius!r})), check=False)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    t0 = time.perf_counter()
    try:
        if call == "polygon":
            found = len(check_min_width_morphological(circle(n, {radius!r}), width)[1])
        else:
            found = len(check_min_width_cell(cell, L, width))
    except ValueError:
        found = "refused"
    took = time.perf_counter() - t0
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(took, before, peak, found)
""")

ROWS = [
    ("ring 500", dict(kind="ring", n=500, width=500)),
    ("ring 2000", dict(kind="ring", n=2000, width=500)),
    ("ring 8000", dict(kind="ring", n=8000, width=500)),
    ("ring 8000 with pad", dict(kind="ring+pad", n=8000, width=500)),
    ("path 32", dict(kind="path", n=32, width=10**7)),
    ("path 64", dict(kind="path", n=64, width=10**7)),
    ("disc 300 at 1e9", dict(kind="disc", n=300, width=10**9, radius=32_000_000)),
    ("disc 1000 at 500", dict(kind="disc", n=1000, width=500, radius=100_000_000)),
    ("disc 1M at 500", dict(kind="disc", n=1_000_000, width=500, radius=100_000_000)),
    ("small disc 400 at 1e8", dict(kind="disc", n=400, width=10**8, radius=1_000_000)),
    ("disc 20000 at 2^31-2 (1)", dict(kind="disc", n=20000, width=2**31 - 2, radius=1_080_800_000, call="polygon")),
    ("disc 20000 at 1.99e8 (1)", dict(kind="disc", n=20000, width=199_000_000, radius=100_000_000, call="polygon")),
    ("dented 20000 at 1.98e6 (1)", dict(kind="disc", n=20000, width=1_980_000, radius=1_000_000, call="polygon")),
    ("dented 20000 at 1.98e6", dict(kind="disc", n=20000, width=1_980_000, radius=1_000_000)),
    ("rough 20000 at 1.9e5 (1)", dict(kind="disc", n=20000, width=190_000, radius=100_000, call="polygon")),
    ("rough 20000 at 1.9e5", dict(kind="disc", n=20000, width=190_000, radius=100_000)),
    ("rects 100k", dict(kind="rects", n=100_000, width=100)),
    ("rects 1M", dict(kind="rects", n=1_000_000, width=100)),
    ("rects 4M", dict(kind="rects", n=4_000_000, width=100)),
]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--only", nargs="*", default=None, help="rows whose name contains one of these")
    ap.add_argument("--timeout", type=float, default=600.0, help="seconds a row may take")
    args = ap.parse_args()
    header = f"{'row':<26} {'check':>10} {'before':>10} {'peak':>10} {'findings':>9}"
    print(header)
    print("-" * len(header))
    for name, params in ROWS:
        if args.only and not any(o in name for o in args.only):
            continue
        code = CHILD.format(python=os.path.join(ROOT, "python"), radius=params.get("radius", 0),
                            call=params.get("call", "cell"),
                            **{k: v for k, v in params.items() if k not in ("radius", "call")})
        try:
            out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                                 timeout=args.timeout, check=True).stdout.split()
        except subprocess.TimeoutExpired:
            print(f"{name:<26} {'> %gs' % args.timeout:>10}", flush=True)
            continue
        took, before, peak, found = float(out[0]), float(out[1]), float(out[2]), out[3]
        print(f"{name:<26} {took:9.2f}s {before:8.0f}MB {peak:8.0f}MB {found:>9}", flush=True)


if __name__ == "__main__":
    main()
