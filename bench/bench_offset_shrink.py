"""Shrinks of combs and meshes: `Shape.offset(-50)` of a comb of many teeth and of a mesh with
thousands of holes in keyhole form, and polygon-mode `run_drc` of meshes drawn as stripes, where
every region is opened (shrunk and grown back) and closed.

    python bench/bench_offset_shrink.py [--only NAME ...] [--runs N] [--timeout SECONDS] [--python DIR]

Each row runs in a child process of its own and reports the median time of the call over `--runs`
runs on fresh objects, the child's peak memory, what came out (result vertices, or findings), and
for the offsets KLayout's `Region.sized(-50)` on a fresh region of the same polygon in the same
child. The growth exponent is that of the time over the vertex count from the row above in the
same family. `--python` picks the directory the `zor_pux` package is imported from (another build,
for figures before a change). Not part of the tests.

Rows:
- a comb: teeth 300 wide and 4,700 long at a pitch of 1,000 on a base 300 tall (4n + 2 vertices),
  n = 600, 2,400 and 9,600;
- a mesh: k horizontal and k vertical stripes 300 wide at a pitch of 1,000 united into one polygon
  with (k - 1)^2 holes in keyhole form (6 (k - 1)^2 + 4 vertices), k = 25, 50 and 100;
- polygon-mode `run_drc` under a width and a space rule of 100 of the 100 x 100 and the 200 x 200
  mesh, added to the cell as its 2k stripes (the check unites them into the mesh first).

Figures on the shared 8-core machine (load average about 10 while they ran), before and after
large rectilinear shrinks were united by the exact rectilinear sweep instead of the outline
engine's scan line and keyhole rings were taken apart and joined in near-linear time (medians of
3 runs; the results are the same vertex for vertex):

    row                 vertices      before   exp       after   exp   klayout   result
    comb 600                2402     0.059 s           0.002 s          0.003 s     2402
    comb 2,400              9602     1.264 s   2.2     0.007 s   1.0    0.010 s     9602
    comb 9,600             38402    48.97 s    2.6     0.030 s   1.1    0.041 s    38402
    mesh 25                 3460     0.086 s           0.004 s          0.001 s     3460
    mesh 50                14410     1.380 s   1.9     0.017 s   1.0    0.003 s    14410
    mesh 100               58810    39.64 s    2.4     0.103 s   1.3    0.015 s    58810
    drc mesh 100x100       58810    70.86 s            0.377 s                         0
    drc mesh 200x200      237610    > 1200 s  > 2.0    2.044 s   1.2                   0

The before rows of the comb 9,600, the mesh 100 and both checks are single runs; the 200 x 200
check was stopped at a timeout of 1200 s. What grows faster than the vertices in the mesh rows is
the joining of the holes into keyhole form that Shape.offset hands back: the first hole of each
row reaches the outer ring through a slit that crosses the rows above or below, and every later
ray at those heights tests those slits.
"""

import argparse
import math
import os
import subprocess
import sys
import textwrap

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

CHILD = textwrap.dedent("""
    import gc, resource, statistics, sys, time
    sys.path.insert(0, {python!r})
    from zor_pux import DrcRule, LayerId, Shape, Technology, Cell, run_drc, union
    try:
        import klayout.db as kdb
    except ImportError:
        kdb = None

    def comb(n):
        return [(0, 0), (n * 1000, 0), (n * 1000, 300)] + [
            q for i in range(n - 1, -1, -1)
            for q in [(i * 1000 + 300, 300), (i * 1000 + 300, 5000), (i * 1000, 5000)] + ([(i * 1000, 300)] if i else [])]

    def stripes(k):
        side = (k - 1) * 1000 + 300
        return ([Shape.rect(0, i * 1000, side, i * 1000 + 300) for i in range(k)]
                + [Shape.rect(i * 1000, 0, i * 1000 + 300, side) for i in range(k)])

    def timed(setup, call, runs):
        times, out = [], None
        for _ in range(runs):
            arg = setup()
            gc.collect()
            t0 = time.perf_counter()
            out = call(arg)
            times.append(time.perf_counter() - t0)
        return statistics.median(times), out

    kind, n, runs = {kind!r}, {n!r}, {runs!r}
    if kind == "drc":
        A = LayerId(1)
        tech = Technology()
        tech.add_rule(DrcRule.min_width("W", A, 100))
        tech.add_rule(DrcRule.min_spacing_intra("S", A, 100))
        def cell():
            c = Cell("mesh")
            for s in stripes(n):
                c.add_shape(A, s, check=False)
            return c
        took, found = timed(cell, lambda c: run_drc(c, tech, False), runs)
        size, result, theirs = 6 * (n - 1) ** 2 + 4, len(found), -1.0
    else:
        points = comb(n) if kind == "comb" else [(v.x, v.y) for v in union(stripes(n))[0].vertices]
        took, shrunk = timed(lambda: Shape.polygon(points), lambda s: s.offset(-50), runs)
        size, result = len(points), sum(len(s.get_polygon().vertices) for s in shrunk)
        theirs = -1.0
        if kdb:
            # The comb as one simple polygon; the mesh as its stripes, which the region merges.
            def region():
                if kind == "comb":
                    return kdb.Region(kdb.Polygon([kdb.Point(x, y) for x, y in points]))
                r = kdb.Region()
                for s in stripes(n):
                    b = s.get_rectangle()
                    r.insert(kdb.Box(b.lower_left.x, b.lower_left.y, b.upper_right.x, b.upper_right.y))
                return r.merged()
            theirs = timed(region, lambda r: r.sized(-50), runs)[0]
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(took, peak, size, result, theirs)
""")

ROWS = [
    ("comb 600", "comb", dict(kind="comb", n=600)),
    ("comb 2,400", "comb", dict(kind="comb", n=2400)),
    ("comb 9,600", "comb", dict(kind="comb", n=9600)),
    ("mesh 25", "mesh", dict(kind="mesh", n=25)),
    ("mesh 50", "mesh", dict(kind="mesh", n=50)),
    ("mesh 100", "mesh", dict(kind="mesh", n=100)),
    ("drc mesh 100x100", "drc", dict(kind="drc", n=100)),
    ("drc mesh 200x200", "drc", dict(kind="drc", n=200)),
]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--only", nargs="*", default=None, help="rows whose name contains one of these")
    ap.add_argument("--runs", type=int, default=3, help="runs per row (median reported)")
    ap.add_argument("--timeout", type=float, default=600.0, help="seconds a row may take")
    ap.add_argument("--python", default=os.path.join(ROOT, "python"), help="where zor_pux is imported from")
    args = ap.parse_args()
    header = f"{'row':<18} {'vertices':>9} {'time':>10} {'exp':>5} {'peak':>8} {'klayout':>9} {'result':>8}"
    print(header)
    print("-" * len(header))
    last = {}  # family -> (vertices, seconds) of the row above
    for name, family, params in ROWS:
        if args.only and not any(o in name for o in args.only):
            continue
        code = CHILD.format(python=args.python, runs=args.runs, **params)
        try:
            out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                                 timeout=args.timeout, check=True).stdout.split()
        except subprocess.TimeoutExpired:
            print(f"{name:<18} {'':>9} {'> %gs' % args.timeout:>10}", flush=True)
            last.pop(family, None)
            continue
        took, peak, size, result, theirs = float(out[0]), float(out[1]), int(out[2]), int(out[3]), float(out[4])
        exp = ""
        if family in last and took > 0 and last[family][1] > 0:
            exp = f"{math.log(took / last[family][1]) / math.log(size / last[family][0]):.1f}"
        last[family] = (size, took)
        klayout = f"{theirs:8.3f}s" if theirs >= 0 else "-"
        print(f"{name:<18} {size:>9} {took:9.3f}s {exp:>5} {peak:6.0f}MB {klayout:>9} {result:>8}", flush=True)


if __name__ == "__main__":
    main()
