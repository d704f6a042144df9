"""Rule-aware adds and placement queries as a cell grows.

    python bench/bench_placement.py [--sizes 10000 50000 100000] [--queries 10000]

Builds one cell per size in a library with a technology (metal spacing, via spacing, metal-to-via
enclosure) by adding metal rectangles and the vias they enclose one by one through
`Library.add_shape_to_cell`, the add that tests each shape against the interaction cache and then
updates the cache incrementally. Prints the cost per add for each tenth of the run, so a growing
cost shows as a rising curve, then the time of `--queries` `is_legal_placement` and
`max_legal_translation` calls on the largest cell. A second run adds each metal square and its
via in turn through `Library.add_shape_to_cell_unchecked` (the checked add refuses metal once a
via asks to be covered), so that every metal add brings the via layer's enclosure band forward.
A last row adds a fine disc (`--disc-vertices`, radius 2.6e8) to an outer layer under a 1.3e8
enclosure, whose band is brought forward by shrinking the disc; another adds it where a spacing
rule also ties the layers (each add then rebuilds the band) and times `--later-adds` small adds
after it. The last rows rebuild the interaction cache of an outline with two round bays of
`--disc-vertices` corners each, under a spacing rule past the bays' radius and an enclosure
rule, so that the bays are grown and shrunk by more than their size.
Not part of the tests.
"""

import argparse
import math
import os
import random
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))

from zor_pux._core import (  # noqa: E402
    DrcRule,
    LayerId,
    Library,
    Polygon,
    Shape,
    Technology,
    Vertex,
    is_legal_placement,
    max_legal_translation,
    rebuild_interaction_cache,
)

M1, V1 = LayerId(1), LayerId(3)
PITCH = 200  # metal pitch; metal 120 wide, vias 40 wide in the middle


def technology():
    t = Technology()
    t.add_rule(DrcRule.min_spacing_intra("M1.S", M1, 40))
    t.add_rule(DrcRule.min_spacing_intra("V1.S", V1, 40))
    t.add_rule(DrcRule.min_enclosure("M1.EN.V1", M1, V1, 20))
    return t


def shapes(n):
    """Metal squares row by row, then the via inside each. A metal shape must cover every
    required region recorded so far, so the metal goes in before the first via."""
    cols = max(1, int((n / 2) ** 0.5))
    corners = [((i % cols) * PITCH, (i // cols) * PITCH) for i in range(n // 2)]
    metal = [(M1, Shape.rect(x, y, x + 120, y + 120)) for x, y in corners]
    vias = [(V1, Shape.rect(x + 40, y + 40, x + 80, y + 80)) for x, y in corners]
    return metal + vias


def interleaved(n):
    metal_and_vias = shapes(n)
    half = len(metal_and_vias) // 2
    out = []
    for m, v in zip(metal_and_vias[:half], metal_and_vias[half:]):
        out += [m, v]
    return out


def build(n, tech, order=shapes, checked=True):
    lib = Library("bench")
    lib.set_technology(tech)
    cid = lib.create_cell("top")
    add = lib.add_shape_to_cell if checked else lib.add_shape_to_cell_unchecked
    todo = order(n)
    tenth = max(1, len(todo) // 10)
    curve = []
    start = time.perf_counter()
    mark = start
    for i, (layer, shape) in enumerate(todo, 1):
        add(cid, layer, shape)
        if i % tenth == 0:
            now = time.perf_counter()
            curve.append((now - mark) / tenth * 1e6)
            mark = now
    return lib, time.perf_counter() - start, curve


def staircase(n):
    """Metal squares 100 wide, each moved (10, 10) from the one before: every add overlaps the
    last and joins the one merged region of the metal layer's own spacing entry and keep-out."""
    return [(M1, Shape.rect(i * 10, i * 10, i * 10 + 100, i * 10 + 100)) for i in range(n)]


def fine_disc_cell(n, spacing):
    """A library whose top cell holds a square on the outer layer of a 1.3e8 enclosure and a via on
    its inner layer (with `spacing`, a spacing rule also ties the two layers), and the ring of an
    n-vertex disc of radius 2.6e8 not yet added."""
    tech = Technology()
    tech.add_rule(DrcRule.min_enclosure("E", M1, V1, 131064996))
    if spacing:
        tech.add_rule(DrcRule.min_spacing_inter("S", M1, V1, spacing))
    lib = Library.with_technology("disc", tech)
    top = lib.create_cell("top")
    lib.add_shape_to_cell_unchecked(top, M1, Shape.rect(-2000000000, -2000000000, -1900000000, -1900000000))
    lib.add_shape_to_cell_unchecked(top, V1, Shape.rect(-1990000000, -1990000000, -1980000000, -1980000000))
    r, cx, cy = 257061762, 1395619876, 699312134
    ring = [(cx + round(r * math.cos(2 * math.pi * i / n)), cy + round(r * math.sin(2 * math.pi * i / n))) for i in range(n)]
    return lib, top, ring


def fine_disc_add(n):
    """One unchecked add of the disc of `fine_disc_cell` to the outer layer: the band is brought
    forward by shrinking the disc by half its radius. Returns the seconds of that add."""
    lib, top, ring = fine_disc_cell(n, None)
    t0 = time.perf_counter()
    lib.add_shape_to_cell_unchecked(top, M1, Shape.polygon(ring))
    return time.perf_counter() - t0


def fine_disc_then_adds(n, later):
    """The fine disc of `fine_disc_cell` where a spacing rule also ties the two layers, so that every
    add on the outer layer rebuilds the band from the whole layer; then `later` small unchecked adds
    on that layer far from the disc. Returns the seconds of the disc's add and of each later one."""
    lib, top, ring = fine_disc_cell(n, 10)
    t0 = time.perf_counter()
    lib.add_shape_to_cell_unchecked(top, M1, Shape.polygon(ring))
    times = [time.perf_counter() - t0]
    for k in range(later):
        x = -1500000000 + k * 1000000
        t0 = time.perf_counter()
        lib.add_shape_to_cell_unchecked(top, M1, Shape.rect(x, -1500000000, x + 1000, -1499999000))
        times.append(time.perf_counter() - t0)
    return times


def bays_rebuild(n):
    """The seconds of one interaction cache rebuild for a 2e8 square outline on the outer layer with
    two round bays (radius 3e7, n corners each) bitten into its top edge: a spacing rule of 4.8e7
    grows the bays past their radius, and an enclosure rule of 2e7 shrinks the outline."""
    half, r = 100000000, 30000000
    ring = [(-half, -half), (half, -half), (half, half)]
    for c in (half // 2, -half // 2):
        ring += [(c + round(r * math.cos(math.pi * k / (n - 1))), half - round(r * math.sin(math.pi * k / (n - 1)))) for k in range(n)]
    ring.append((-half, half))
    tech = Technology()
    tech.add_rule(DrcRule.min_spacing_inter("S", M1, V1, 48000000))
    tech.add_rule(DrcRule.min_enclosure("E", M1, V1, 20000000))
    lib = Library.with_technology("bays", tech)
    top = lib.create_cell("top")
    lib.add_shape_to_cell_unchecked(top, V1, Shape.rect(0, 0, 10, 10))
    lib.add_shape_to_cell_unchecked(top, M1, Shape.polygon(ring))
    cell = lib.get_cell_by_name("top")
    t0 = time.perf_counter()
    rebuild_interaction_cache(cell, tech)
    return time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", type=int, nargs="+", default=[10000, 50000, 100000])
    ap.add_argument("--overlapping", type=int, nargs="+", default=[4000, 20000])
    ap.add_argument("--queries", type=int, default=10000)
    ap.add_argument("--disc-vertices", type=int, nargs="+", default=[2000, 20000])
    ap.add_argument("--later-adds", type=int, default=5)
    args = ap.parse_args()
    tech = technology()
    lib = None
    for n in args.sizes:
        lib, total, curve = build(n, tech)
        print(f"{n:>7} adds  {total:8.2f} s  {total / n * 1e6:7.1f} us/add")
        print("         us/add per tenth: " + " ".join(f"{c:.0f}" for c in curve))
    print("interleaved metal and via, unchecked adds:")
    for n in args.sizes:
        _, total, curve = build(n, tech, interleaved, checked=False)
        print(f"{n:>7} adds  {total:8.2f} s  {total / n * 1e6:7.1f} us/add")
        print("         us/add per tenth: " + " ".join(f"{c:.0f}" for c in curve))
    print("overlapping metal, unchecked adds into one growing region:")
    for n in args.overlapping:
        _, total, curve = build(n, tech, staircase, checked=False)
        print(f"{n:>7} adds  {total:8.2f} s  {total / n * 1e6:7.1f} us/add")
        print("         us/add per tenth: " + " ".join(f"{c:.0f}" for c in curve))
    print("fine disc on the outer layer of a huge enclosure, one unchecked add:")
    for n in args.disc_vertices:
        print(f"{n:>7} vertices  {fine_disc_add(n):8.2f} s")
    print("the same disc with a spacing rule on the pair (every add rebuilds the band), then small adds:")
    for n in args.disc_vertices:
        times = fine_disc_then_adds(n, args.later_adds)
        later = times[1:]
        print(f"{n:>7} vertices  disc {times[0]:8.2f} s  {len(later)} later adds {sum(later) / max(1, len(later)):8.3f} s each")
    print("an outline with two round bays, grown and shrunk past their radius, one cache rebuild:")
    for n in args.disc_vertices:
        print(f"{n:>7} vertices a bay  {bays_rebuild(n):8.2f} s")
    cell = lib.get_cell_by_name("top")
    rng = random.Random(1)
    side = int((args.sizes[-1] / 2) ** 0.5) * PITCH
    points = [(rng.randint(0, side), rng.randint(0, side)) for _ in range(args.queries)]
    via = Polygon([Vertex(0, 0), Vertex(40, 0), Vertex(40, 40), Vertex(0, 40)])
    t0 = time.perf_counter()
    legal = sum(is_legal_placement(via, p, cell, V1) for p in points)
    t1 = time.perf_counter()
    for p in points:
        max_legal_translation(via, p, 1.0, 0.0, cell, V1)
    t2 = time.perf_counter()
    print(f"{args.queries} is_legal_placement on {args.sizes[-1]} shapes: {t1 - t0:.3f} s ({legal} legal)")
    print(f"{args.queries} max_legal_translation on {args.sizes[-1]} shapes: {t2 - t1:.3f} s")


if __name__ == "__main__":
    main()
