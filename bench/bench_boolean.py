"""Booleans and offsets: the same inputs through zor_pux and, when importable, gdstk, KLayout
(`klayout.db.Region`) and shapely. Prints one table of median times and of our time relative to
the fastest peer (below 1.0 means faster).

    python3 bench/bench_boolean.py [--runs N] [--quick]

Jobs:
- union of 100k random overlapping rectangles, sparse (spread over 1e6 DBU) and dense (1e5 DBU);
- union of 10k random 20-vertex polygons;
- union of 10k 45-degree polygons (chamfered rectangles and diamonds);
- union of 10k triangles and quadrilaterals on a coarse lattice, so that many edges coincide;
- union of a fan of 400 long thin spokes through one small disc, every two crossing there (the
  overlapping ribbons of a check whose threshold reaches across a whole shape look like this);
- difference and intersection of two such layers;
- offset of each polygon of one layer by +d and by -d (mitred corners, no merging).
Inputs are built before the clock starts, in each tool's own types; KLayout regions are built
afresh before every run, since a region keeps its merged form once computed.
"""

import argparse
import gc
import math
import os
import random
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "python"))

from zor_pux import _core as core  # noqa: E402

try:
    import gdstk
except ImportError:
    gdstk = None
try:
    import klayout.db as kdb
except ImportError:
    kdb = None
try:
    import shapely
except ImportError:
    shapely = None

PEERS = ["gdstk", "klayout", "shapely"]


def random_rects(n, span, seed):
    rng = random.Random(seed)
    out = []
    for _ in range(n):
        x, y = rng.randint(0, span), rng.randint(0, span)
        out.append((x, y, x + rng.randint(10, 1000), y + rng.randint(10, 1000)))
    return out


def random_polys(n, span, seed, vertices=20):
    """Star-shaped simple polygons, counter-clockwise, radius 100..1000."""
    rng = random.Random(seed)
    out = []
    for _ in range(n):
        cx, cy = rng.randint(0, span), rng.randint(0, span)
        r0 = rng.randint(100, 1000)
        step = 2 * math.pi / vertices
        angles = [k * step + rng.uniform(-0.3, 0.3) * step for k in range(vertices)]
        pts = []
        for a in angles:
            r = r0 * rng.uniform(0.4, 1.0)
            pts.append((cx + int(round(r * math.cos(a))), cy + int(round(r * math.sin(a)))))
        out.append(pts)
    return out


def random_45(n, span, seed):
    """Rectangles with chamfered corners and diamonds, counter-clockwise, 100..1000 across."""
    rng = random.Random(seed)
    out = []
    for _ in range(n):
        x, y = rng.randint(0, span), rng.randint(0, span)
        if rng.random() < 0.3:
            r = rng.randint(50, 500)
            out.append([(x + r, y), (x + 2 * r, y + r), (x + r, y + 2 * r), (x, y + r)])
            continue
        w, h = rng.randint(100, 1000), rng.randint(100, 1000)
        c = rng.randint(1, min(w, h) // 2 - 1)
        out.append([(x + c, y), (x + w - c, y), (x + w, y + c), (x + w, y + h - c), (x + w - c, y + h),
                    (x + c, y + h), (x, y + h - c), (x, y + c)])
    return out


def lattice_polys(n, cells, step, seed):
    """Counter-clockwise triangles and quadrilaterals with corners on a coarse lattice: neighbours
    share whole edges or runs of them."""
    rng = random.Random(seed)
    out = []
    while len(out) < n:
        i, j = rng.randint(0, cells), rng.randint(0, cells)
        pts = [(i + rng.randint(0, 3), j + rng.randint(0, 3)) for _ in range(rng.choice((3, 4)))]
        if len(set(pts)) < len(pts):
            continue
        # Simple rings (every peer takes them): corners in angle order around their mean.
        mx, my = sum(p[0] for p in pts) / len(pts), sum(p[1] for p in pts) / len(pts)
        pts.sort(key=lambda p: math.atan2(p[1] - my, p[0] - mx))
        ring = pts[1:] + pts[:1]
        if any((b[0] - a[0]) * (c[1] - a[1]) == (b[1] - a[1]) * (c[0] - a[0])
               for a, b, c in zip(pts, ring, ring[1:] + ring[:1])):
            continue
        out.append([(x * step, y * step) for x, y in pts])
    return out


# ---- inputs per tool -----------------------------------------------------------------------------


def fan(n, r, seed):
    """`n` spokes 4 DBU wide and 2r long at angles over a half turn, each through a point of a disc
    of radius 300 around the origin."""
    rng = random.Random(seed)
    out = []
    for k in range(n):
        t = math.pi * (k + rng.random()) / n
        ux, uy = math.cos(t), math.sin(t)
        cx, cy = rng.uniform(-300, 300), rng.uniform(-300, 300)
        out.append([(round(cx + s * r * ux - w * 2 * uy), round(cy + s * r * uy + w * 2 * ux))
                    for s, w in ((-1, -1), (1, -1), (1, 1), (-1, 1))])
    return out


def zor_rects(rects):
    return [core.Rectangle(*r) for r in rects]


def zor_polys(polys):
    return [core.Polygon(p) for p in polys]


def gdstk_rects(rects):
    return [gdstk.rectangle((a, b), (c, d)) for a, b, c, d in rects]


def gdstk_polys(polys):
    return [gdstk.Polygon(p) for p in polys]


def klayout_region(rects=None, polys=None, merged_semantics=True):
    reg = kdb.Region()
    for a, b, c, d in rects or []:
        reg.insert(kdb.Box(a, b, c, d))
    for p in polys or []:
        reg.insert(kdb.Polygon([kdb.Point(x, y) for x, y in p]))
    reg.merged_semantics = merged_semantics
    return reg


def shapely_rects(rects):
    return shapely.box(*zip(*rects)) if rects else []


def shapely_polys(polys):
    return shapely.polygons(polys)


# ---- the jobs ------------------------------------------------------------------------------------


def jobs(args):
    n_rects = 20000 if args.quick else 100000
    n_polys = 2000 if args.quick else 10000
    sparse = random_rects(n_rects, 1_000_000, 1)
    dense = random_rects(n_rects, 100_000, 2)
    layer_a = random_polys(n_polys, 200_000, 3)
    layer_b = random_polys(n_polys, 200_000, 4)
    d = 50

    out = []

    def rect_union(name, rects):
        tools = {"zor_pux": (lambda z=zor_rects(rects): core.union(z))}
        if gdstk:
            tools["gdstk"] = lambda g=gdstk_rects(rects): gdstk.boolean(g, [], "or")
        if kdb:
            tools["klayout"] = (lambda: klayout_region(rects=rects), lambda k: k.merged())
        if shapely:
            tools["shapely"] = lambda s=shapely_rects(rects): shapely.union_all(s)
        out.append((name, tools))

    rect_union(f"union {n_rects // 1000}k rectangles, sparse", sparse)
    rect_union(f"union {n_rects // 1000}k rectangles, dense", dense)

    za, zb = zor_polys(layer_a), zor_polys(layer_b)
    ga, gb = (gdstk_polys(layer_a), gdstk_polys(layer_b)) if gdstk else (None, None)
    fresh_ab = lambda: (klayout_region(polys=layer_a), klayout_region(polys=layer_b))  # noqa: E731
    sa, sb = (shapely_polys(layer_a), shapely_polys(layer_b)) if shapely else (None, None)

    def binary(name, ours, g_op, k_op, s_op):
        tools = {"zor_pux": ours}
        if gdstk:
            tools["gdstk"] = lambda: gdstk.boolean(ga, gb, g_op)
        if kdb:
            tools["klayout"] = (fresh_ab, lambda ab: k_op(*ab))
        if shapely:
            tools["shapely"] = lambda: s_op(shapely.union_all(sa), shapely.union_all(sb))
        out.append((name, tools))

    tools = {"zor_pux": lambda: core.union(za)}
    if gdstk:
        tools["gdstk"] = lambda: gdstk.boolean(ga, [], "or")
    if kdb:
        tools["klayout"] = (lambda: klayout_region(polys=layer_a), lambda k: k.merged())
    if shapely:
        tools["shapely"] = lambda: shapely.union_all(sa)
    out.append((f"union {n_polys // 1000}k 20-gons", tools))

    def poly_union(name, polys):
        z = zor_polys(polys)
        tools = {"zor_pux": lambda: core.union(z)}
        if gdstk:
            tools["gdstk"] = lambda g=gdstk_polys(polys): gdstk.boolean(g, [], "or")
        if kdb:
            tools["klayout"] = (lambda: klayout_region(polys=polys), lambda k: k.merged())
        if shapely:
            tools["shapely"] = lambda s=[shapely.Polygon(p) for p in polys]: shapely.union_all(s)
        out.append((name, tools))

    poly_union(f"union {n_polys // 1000}k 45-degree polygons", random_45(n_polys, 200_000, 5))
    poly_union(f"union {n_polys // 1000}k lattice polygons", lattice_polys(n_polys, 300, 100, 6))
    poly_union("union fan of 400 crossing spokes", fan(400, 1_000_000, 7))

    binary(f"difference {n_polys // 1000}k - {n_polys // 1000}k 20-gons", lambda: core.difference(za, zb), "not",
           lambda a, b: a - b, lambda a, b: shapely.difference(a, b))
    binary(f"intersection {n_polys // 1000}k & {n_polys // 1000}k 20-gons", lambda: core.intersection(za, zb), "and",
           lambda a, b: a & b, lambda a, b: shapely.intersection(a, b))

    shapes = [core.Shape.polygon(p) for p in layer_a]
    fresh_raw = lambda: klayout_region(polys=layer_a, merged_semantics=False)  # noqa: E731
    for dist in (d, -d):
        tools = {"zor_pux": (lambda dist=dist: [s.offset(dist) for s in shapes])}
        if gdstk:
            tools["gdstk"] = lambda dist=dist: [gdstk.offset(p, dist, join="miter") for p in ga]
        if kdb:
            tools["klayout"] = (fresh_raw, lambda k, dist=dist: k.sized(dist))
        if shapely:
            tools["shapely"] = lambda dist=dist: shapely.buffer(sa, dist, join_style="mitre", mitre_limit=20.38)
        out.append((f"offset {n_polys // 1000}k 20-gons by {dist:+d}", tools))
    return out


def median_time(job, runs):
    """`job` is a callable, or (setup, fn): setup() runs before the clock, fn takes its value."""
    setup, fn = job if isinstance(job, tuple) else (None, job)
    times = []
    for _ in range(runs):
        arg = setup() if setup else None
        # The collector would walk every object the earlier jobs left alive; keep it out of all tools.
        gc.collect()
        gc.disable()
        t0 = time.perf_counter()
        fn(arg) if setup else fn()
        times.append(time.perf_counter() - t0)
        gc.enable()
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--runs", type=int, default=5, help="runs per tool and job (median reported)")
    ap.add_argument("--quick", action="store_true", help="a fifth of the sizes, for a smoke run")
    args = ap.parse_args()

    missing = [name for name, mod in zip(PEERS, (gdstk, kdb, shapely)) if mod is None]
    if missing:
        print(f"(not installed, skipped: {', '.join(missing)})")
    header = f"{'job':<40} {'zor_pux':>9} {'gdstk':>9} {'klayout':>9} {'shapely':>9} {'vs best':>8}"
    print(header)
    print("-" * len(header))
    for name, tools in jobs(args):
        times = {tool: median_time(fn, args.runs) for tool, fn in tools.items()}
        peers = [times[p] for p in PEERS if p in times]
        ratio = times["zor_pux"] / min(peers) if peers else float("nan")
        cells = [f"{times[t] * 1000:8.1f}ms" if t in times else f"{'-':>9}" for t in ["zor_pux"] + PEERS]
        print(f"{name:<40} {' '.join(cells)} {ratio:7.2f}x", flush=True)


if __name__ == "__main__":
    main()
