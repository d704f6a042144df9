"""Shape queries: time of `Shape.intersects` and `Shape.distance` over random pairs of each kind
(rectangles, convex polygons, concave polygons, paths), with shapely's `intersects` and `distance`
on the same geometry when shapely is importable.

    python3 bench/shapes_bench.py [--pairs N] [--repeat R]
"""

import argparse
import math
import os
import random
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "python"))

from zor_pux._core import EndStyle, Shape  # noqa: E402

try:
    import shapely.geometry as sg  # noqa: E402
except ImportError:  # the comparison is optional
    sg = None


def star(rng: random.Random, cx: int, cy: int, r: int, n: int):
    pts = []
    for i in range(n):
        a = 2 * math.pi * i / n
        rr = r * (0.4 + 0.6 * rng.random()) if i % 2 else r
        pts.append((int(cx + rr * math.cos(a)), int(cy + rr * math.sin(a))))
    return pts


def make(kind: str, rng: random.Random):
    """One shape of the kind as (zor shape, shapely geometry or None)."""
    cx, cy = rng.randint(0, 20000), rng.randint(0, 20000)
    if kind == "rect":
        w, h = rng.randint(100, 3000), rng.randint(100, 3000)
        return Shape.rect(cx, cy, cx + w, cy + h), sg and sg.box(cx, cy, cx + w, cy + h)
    if kind == "convex":
        n = rng.randint(5, 12)
        r = rng.randint(200, 2000)
        pts = [(int(cx + r * math.cos(2 * math.pi * i / n)), int(cy + r * math.sin(2 * math.pi * i / n))) for i in range(n)]
        return Shape.polygon(pts), sg and sg.Polygon(pts)
    if kind == "concave":
        pts = star(rng, cx, cy, rng.randint(200, 2000), 2 * rng.randint(4, 10))
        return Shape.polygon(pts), sg and sg.Polygon(pts)
    pts = [(cx, cy)]
    for _ in range(rng.randint(1, 4)):
        x, y = pts[-1]
        pts.append((x + rng.randint(-2000, 2000), y) if len(pts) % 2 else (x, y + rng.randint(-2000, 2000)))
    w = rng.randint(50, 400)
    geom = sg and sg.LineString(pts).buffer(w / 2, cap_style=2, join_style=2)
    return Shape.path(pts, w, EndStyle.Butt), geom


def timed(fn, repeat: int) -> float:
    runs = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        runs.append(time.perf_counter() - t0)
    return statistics.median(runs)


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--pairs", type=int, default=5000)
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    rng = random.Random(7)
    kinds = [("rect", "rect"), ("rect", "convex"), ("convex", "concave"), ("concave", "concave"), ("path", "rect"), ("path", "path")]
    header = f"{'pair':<20}{'op':<12}{'zor µs/pair':>14}"
    if sg:
        header += f"{'shapely µs/pair':>18}{'ratio':>8}"
    print(header)
    for ka, kb in kinds:
        pairs = [(make(ka, rng), make(kb, rng)) for _ in range(args.pairs)]
        for op in ("intersects", "distance"):
            zor = timed(lambda: [getattr(a[0], op)(b[0]) for a, b in pairs], args.repeat) / args.pairs * 1e6
            line = f"{ka + '/' + kb:<20}{op:<12}{zor:>14.2f}"
            if sg:
                ref = timed(lambda: [getattr(a[1], op)(b[1]) for a, b in pairs], args.repeat) / args.pairs * 1e6
                line += f"{ref:>18.2f}{zor / ref:>8.2f}"
            print(line)


if __name__ == "__main__":
    main()
