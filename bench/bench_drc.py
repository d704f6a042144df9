"""Design-rule checks: width, space and separation through `run_drc` against KLayout's
`Region.width_check`, `space_check` and `separation_check` with the same thresholds (Euclidean
metric, 90° angle limit, merged input; KLayout's flat regions run single-threaded).

    python3 bench/bench_drc.py [--runs N] [--quick] [--max-n N]
    python3 bench/bench_drc.py --large [WORD ...] [--runs N] [--python DIR] [--ours-only]

Jobs:
- random rectangles on two layers at 10k, 100k and 1M shapes per layer: width of layer A, space
  of layer A, separation of A from B;
- 100k shapes on two layers under an inter-layer spacing rule: L shapes against rectangles, in
  both of our modes, against `separation_check`;
- 100k metal rectangles with a via placed at random inside each, under an enclosure of 40, in
  both of our modes (the check is the same in both), against `enclosing_check`;
- a routed block: horizontal metal-1 and vertical metal-2 wires on a track grid, vias at the
  crossings, metal fill squares and a mirrored standard cell flattened in 4000 places; width
  and space of metal 1, separation of metal 1 from the fill.
- thresholds beyond the whole layer: a 20,000-vertex disc 6,000 DBU across (edges of 1 to 3
  DBU) under notch and space rules of 2^30, where every edge is within the threshold of every
  other (ours only: the naive pair count is 2 * 10^8); and 10,000 squares of 10 x 10 in a block
  2,000 across under a spacing of 10^6, which is refused (more than 2,097,152 facing pairs and
  8 for each edge swept).
- large layers, only with --large (up to 9 GB; each row runs in a child process of its own, ours
  and KLayout's taking turns, and reports the peak resident memory of the check, the input it
  holds included): random rectangles at 4M and 6M a layer (width, space, separation), 1.1M
  isolated squares of 50 x 50 1,000 apart under a width of 100, and 1M octilinear shapes (45-
  degree wires and bends, chamfered rectangles, diamonds) under a width and a spacing of 150 in
  one run (KLayout: `width_check` and `space_check` on one region).

Our run also does what every run does (the grid and 45° angle rules it adds for each layer of the
cell); the technology holds just the one rule of the job. Cells and KLayout regions are built
before the clock starts, a fresh region for every KLayout run since a region keeps its merged form.
Prints median times and our time relative to KLayout (below 1.0 means faster).

The disc rows, before and after the sweep learned to skip edges lying behind an edge (one core /
eight cores of the shared machine): notch 3.30 s / 1.27 s -> 0.26 s / 0.13 s, space the same.

The L-shape rows, before and after inter-layer spacing measured the shapes' outlines rather than
their convex hulls: 64,127 -> 61,143 findings (the hulls of Ls reached rectangles the Ls do not),
in about the same time (0.35 s / 0.34 s -> 0.30 s / 0.34 s, edge-pair / polygon mode).

The enclosure rows, before and after the check measured each via against the outer edges and
concave corners within reach of it (instead of shrinking the whole outer layer and subtracting it
from the whole inner layer), in two alternating rounds of five runs on the shared machine:
2.7-4.7 s -> 0.37-0.64 s, against 1.8-3.3 s for KLayout; the findings are the same 78,790.

The refused spacing of 10^6 on 10,000 squares, before and after the facing pairs were counted
before any was tested against the edges between them (eight cores of the shared machine):
33-44 s -> 0.4 s.

The wire rows (two cores), before wires were measured where drawn, once they were, and once the
drawn edges were worked out per region ring over the cores rather than looked up edge by edge:

    row                               before     drawn      per ring   KLayout
    wires 100k slanted: width 100      796 ms    1309 ms     948 ms    1289 ms
    wires 100k slanted: space 100     1245 ms    1706 ms    1319 ms    2115 ms
    wires 100k manhattan: width 100    373 ms     405 ms     370 ms     873 ms
    wires 100k manhattan: space 100    626 ms     598 ms     600 ms    1314 ms

The large rows (--large), before and after an edge-pair rule's facing pairs were bounded by the
edges swept rather than by 2,097,152 on the layer (and the unions of a rule by its layers' edges);
medians of three runs on the shared machine (the 4M width and space rows and the 6M space row
interleaved with the base build), peak resident memory of the check beside each time, KLayout's
flat regions single-threaded:

    row                                 before             after              KLayout
    rects 4M: width 100                 35.4 s  2.1 GB     23.3 s  2.1 GB     35.2 s  1.7 GB
    rects 4M: space 100                 30.1 s  3.0 GB     27.7 s  3.0 GB     67.9 s  2.2 GB
    rects 4M: separation 80             35.5 s  5.5 GB     32.0 s  5.1 GB     70.1 s  2.6 GB
    rects 6M: width 100                 refused (16.9 s)   31.0 s  3.1 GB     46.6 s  2.7 GB
    rects 6M: space 100                 44.5 s  4.2 GB     45.1 s  4.2 GB    103.4 s  3.3 GB
    rects 6M: separation 80             past 9 GB          past 9 GB         103.6 s  3.9 GB
    isolated squares 1.1M: width 100    refused (3.0 s)     8.3 s  1.5 GB      4.8 s  0.6 GB
    45-degree shapes 1M: width + space  refused (10.4 s)   40.5 s  1.8 GB    107.2 s  0.9 GB

("past 9 GB": the child's address space, capped at 9 GB, ran out: a MemoryError. With the cap at 14 GB
the "after" run of that row takes 48.3 s and peaks at 7.8 GB resident, in line with the 4M row:
the address space the threads reserve runs well past what they touch.)

Finding counts differ by design: a gap piece of ours may cover several KLayout edge pairs, and our
separation check also reports shapes of the two layers that touch or overlap (distance 0), which
KLayout's separation check leaves alone. Our timed call includes wrapping every finding in a Python
object and walking the result.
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

from zor_pux import (  # noqa: E402
    Cell,
    DrcRule,
    EndStyle,
    Instance,
    LayerId,
    Library,
    Orientation,
    Shape,
    Technology,
    run_drc,
)

try:
    import klayout.db as kdb
except ImportError:
    kdb = None

A, B = LayerId(1), LayerId(2)
M1, V1, M2, FILL = LayerId(7), LayerId(8), LayerId(9), LayerId(20)


def random_rects(n, seed):
    """Rectangles 20..400 DBU a side at a density where about a third of them touch another."""
    rng = random.Random(seed)
    span = int((n ** 0.5) * 600)
    out = []
    for _ in range(n):
        x, y = rng.randrange(0, span, 5), rng.randrange(0, span, 5)
        out.append((x, y, x + rng.randrange(20, 400, 5), y + rng.randrange(20, 400, 5)))
    return out


def random_ls(n, seed):
    """L shapes with arms 100..600 long and 40..200 wide, in all four turns, at the density of
    `random_rects`: concave outlines whose convex hulls reach far past the shapes."""
    rng = random.Random(seed)
    span = int((n ** 0.5) * 600)
    out = []
    for _ in range(n):
        x, y = rng.randrange(0, span, 5), rng.randrange(0, span, 5)
        a, b = rng.randrange(100, 600, 5), rng.randrange(100, 600, 5)
        wa, wb = rng.randrange(40, min(200, b), 5), rng.randrange(40, min(200, a), 5)
        pts = [(0, 0), (a, 0), (a, wa), (wb, wa), (wb, b), (0, b)]
        sx, sy = rng.choice((1, -1)), rng.choice((1, -1))
        pts = [(x + sx * px, y + sy * py) for px, py in pts]
        out.append(pts if sx * sy > 0 else pts[::-1])
    return out


def octilinear_shapes(n, seed):
    """Shapes drawn at 0, 45 and 90 degrees, 40..1,500 DBU long, about a third of them narrower
    than 150: rectangles, chamfered rectangles, diamonds, 45-degree wires and wires bent from
    horizontal to 45 degrees, half of them mirrored, at a density where half of them touch another."""
    rng = random.Random(seed)
    span = int((n ** 0.5) * 1000)
    out = []
    for _ in range(n):
        x, y = rng.randrange(0, span, 5), rng.randrange(0, span, 5)
        k = rng.random()
        if k < 0.25:
            w, h = rng.randrange(60, 700, 5), rng.randrange(60, 700, 5)
            pts = [(x, y), (x + w, y), (x + w, y + h), (x, y + h)]
        elif k < 0.45:
            w, h = rng.randrange(120, 900, 5), rng.randrange(120, 900, 5)
            c = rng.randrange(10, min(w, h) // 2 - 5, 5)
            pts = [(x + c, y), (x + w - c, y), (x + w, y + c), (x + w, y + h - c), (x + w - c, y + h),
                   (x + c, y + h), (x, y + h - c), (x, y + c)]
        elif k < 0.55:
            r = rng.randrange(40, 400, 5)
            pts = [(x + r, y), (x + 2 * r, y + r), (x + r, y + 2 * r), (x, y + r)]
        elif k < 0.8:
            t, length = rng.randrange(60, 240, 5), rng.randrange(200, 1500, 5)
            pts = [(x, y), (x + t, y), (x + t + length, y + length), (x + length, y + length)]
        else:
            h, a, length = rng.randrange(60, 220, 5), rng.randrange(200, 1200, 5), rng.randrange(200, 1000, 5)
            t = round(h * 1.41421356)
            pts = [(x, y), (x + a + t, y), (x + a + t + length, y + length), (x + a + length, y + length),
                   (x + a + h, y + h), (x, y + h)]
        if rng.random() < 0.5:
            pts = [(2 * x - px, py) for px, py in pts][::-1]
        out.append(pts)
    return out


def concave_jobs(n, sep):
    """Inter-layer spacing of n/2 L shapes against n/2 rectangles, in both of our modes (the
    inter-layer rule is measured the same way in both; the mode changes only what else a run
    does), against KLayout's `separation_check` on flat regions (single-threaded)."""
    ls, rs = random_ls(n // 2, 11), random_rects(n // 2, 12)
    cell = Cell("ls")
    for p in ls:
        cell.add_shape(A, Shape.polygon(p), check=False)
    for r in rs:
        cell.add_shape(B, Shape.rect(*r), check=False)
    tech = tech_with(DrcRule.min_spacing_inter("X", A, B, sep))
    label = f"Ls+rects {n // 1000}k: separation {sep}"
    klayout = (((lambda: (k_region_polys(ls), k_region_rects(rs))), lambda ab: ab[0].separation_check(ab[1], sep).count())
               if kdb else None)
    return [(f"{label} (edge-pair)", lambda: sum(1 for v in run_drc(cell, tech) if v.rule_name == "X"), klayout),
            (f"{label} (polygon)",
             lambda: sum(1 for v in run_drc(cell, tech, use_edge_pair=False) if v.rule_name == "X"), klayout)]


def metal_via_pairs(n, seed):
    """n metal rectangles (`random_rects`) with a square via of 20..40 DBU placed at random
    inside each: some sit at least 40 inside their metal, the others come closer to an edge."""
    rng = random.Random(seed)
    metals, vias = random_rects(n, seed), []
    for x0, y0, x1, y1 in metals:
        s = rng.randrange(20, 45, 5)
        if x1 - x0 < s or y1 - y0 < s:
            s = min(x1 - x0, y1 - y0)
        x, y = rng.randrange(x0, x1 - s + 1), rng.randrange(y0, y1 - s + 1)
        vias.append((x, y, x + s, y + s))
    return metals, vias


def enclosure_jobs(n, enc):
    """Enclosure of vias by metal, in both of our modes (the check is the same in both), against
    KLayout's `enclosing_check` of the metal against the vias (flat regions, single-threaded)."""
    metals, vias = metal_via_pairs(n, 21)
    cell = rect_cell(metals, vias)
    tech = tech_with(DrcRule.min_enclosure("E", A, B, enc))
    label = f"metal/via {n // 1000}k: enclosure {enc}"
    klayout = (((lambda: (k_region_rects(metals), k_region_rects(vias))),
                lambda mv: mv[0].enclosing_check(mv[1], enc).count()) if kdb else None)
    return [(f"{label} (edge-pair)", lambda: sum(1 for v in run_drc(cell, tech) if v.rule_name == "E"), klayout),
            (f"{label} (polygon)",
             lambda: sum(1 for v in run_drc(cell, tech, use_edge_pair=False) if v.rule_name == "E"), klayout)]


def routed_block(tracks):
    """Polygons per layer of a routed block with `tracks` horizontal and vertical tracks."""
    pitch, w = 400, 200
    rng = random.Random(7)
    layers = {M1: [], V1: [], M2: [], FILL: []}
    extent = tracks * pitch
    for i in range(tracks):
        y = i * pitch
        # wires broken into random segments
        x = 0
        while x < extent:
            length = rng.randrange(800, 6000, 5)
            if rng.random() < 0.85:
                layers[M1].append([(x, y), (min(x + length, extent), y), (min(x + length, extent), y + w), (x, y + w)])
            x += length + pitch
        xs = i * pitch
        layers[M2].append([(xs, 0), (xs + w, 0), (xs + w, extent), (xs, extent)])
    for _ in range(tracks * tracks // 20):
        i, j = rng.randrange(tracks), rng.randrange(tracks)
        layers[V1].append([(i * pitch + 25, j * pitch + 25), (i * pitch + 175, j * pitch + 25),
                           (i * pitch + 175, j * pitch + 175), (i * pitch + 25, j * pitch + 175)])
    # fill squares scattered over the block
    for _ in range(tracks * 4):
        x, y = rng.randrange(0, extent, 5), rng.randrange(0, extent, 5)
        layers[FILL].append([(x, y), (x + 150, y), (x + 150, y + 150), (x, y + 150)])
    return layers


def std_cell_shapes():
    """A small standard cell: rails, an L-shaped and a 45°-cut metal-1 piece."""
    return {M1: [[(0, 0), (2000, 0), (2000, 200), (0, 200)],
                 [(0, 1800), (2000, 1800), (2000, 2000), (0, 2000)],
                 [(300, 500), (900, 500), (900, 700), (500, 700), (500, 1300), (300, 1300)],
                 [(1200, 500), (1600, 500), (1700, 600), (1700, 1300), (1200, 1300)]]}


def block_cell(tracks, placements):
    lib = Library("block")
    top = lib.create_cell("top")
    for layer, polys in routed_block(tracks).items():
        for p in polys:
            lib.add_shape_to_cell_unchecked(top, layer, Shape.polygon(p))
    std = lib.create_cell("std")
    for layer, polys in std_cell_shapes().items():
        for p in polys:
            lib.add_shape_to_cell_unchecked(std, layer, Shape.polygon(p))
    rng = random.Random(3)
    orients = [Orientation.MX, Orientation.MX180, Orientation.R0, Orientation.R180]
    extent = tracks * 400
    for i in range(placements):
        x, y = rng.randrange(0, extent, 5), rng.randrange(0, extent, 5)
        lib.add_instance_to_cell(top, std, Instance(f"u{i}", std, x, y, orients[i % 4]))
    return lib.flatten(top)


def polygons_by_layer(cell, layers):
    out = {}
    for layer in layers:
        polys = []
        for shape in cell.get_shapes_on_layer(layer):
            polys.extend(p.to_numpy().tolist() for p in shape.to_polygons())
        out[layer] = polys
    return out


def rect_cell(rects_a, rects_b):
    cell = Cell("rects")
    for r in rects_a:
        cell.add_shape(A, Shape.rect(*r), check=False)
    for r in rects_b:
        cell.add_shape(B, Shape.rect(*r), check=False)
    return cell


def k_region_rects(rects):
    reg = kdb.Region()
    for r in rects:
        reg.insert(kdb.Box(*r))
    return reg


def k_region_polys(polys):
    reg = kdb.Region()
    for p in polys:
        reg.insert(kdb.Polygon([kdb.Point(x, y) for x, y in p]))
    return reg


def tech_with(rule):
    t = Technology()
    t.add_rule(rule)
    return t


def disc(cx, cy, r, n):
    return [(cx + round(r * math.cos(2 * math.pi * i / n)), cy + round(r * math.sin(2 * math.pi * i / n)))
            for i in range(n)]


def huge_threshold_jobs():
    """Notch and space rules far larger than a finely drawn disc."""
    cell = Cell("disc")
    cell.add_shape(A, Shape.polygon(disc(0, 0, 3000, 20_000)))
    jobs = []
    for label, rule in (("notch", DrcRule.min_notch("N", A, 2**30)), ("space", DrcRule.min_spacing_intra("S", A, 2**30))):
        tech = tech_with(rule)
        jobs.append((f"disc 20k: {label} 2^30",
                     lambda tech=tech, name=rule.name: sum(1 for v in run_drc(cell, tech) if v.rule_name == name),
                     None))
    return jobs


def refused_array_jobs():
    """10,000 squares under a spacing far wider than their block: a refusal, timed."""
    cell = Cell("array")
    for i in range(100):
        for j in range(100):
            cell.add_shape(A, Shape.rect(20 * i, 20 * j, 20 * i + 10, 20 * j + 10), check=False)
    tech = tech_with(DrcRule.min_spacing_intra("S", A, 10**6))

    def refused():
        try:
            run_drc(cell, tech)
            return "answered"
        except ValueError:
            return "refused"

    return [("10k squares: space 10^6", refused, None)]


def wires(n, slanted, seed):
    """Three-point wires of width 120 scattered so that a few in ten cross or come near another."""
    rng = random.Random(seed)
    side = int((n ** 0.5) * 3000)
    out = []
    for _ in range(n):
        x, y = rng.randrange(side), rng.randrange(side)
        out.append([(x, y), (x + 1000, y + 1000), (x + 2000, y + 1000)] if slanted
                   else [(x, y), (x + 1500, y), (x + 1500, y + 1000)])
    return out


def path_jobs(n):
    """Width and space of a layer of wires: ours measure a wire where it was drawn, before the
    grid rounded its outline's corners."""
    jobs = []
    for kind in ("slanted", "manhattan"):
        paths = wires(n, kind == "slanted", 5)
        cell = Cell("wires")
        for pts in paths:
            cell.add_shape(A, Shape.path(pts, 120, EndStyle.Butt), check=False)

        def fresh(paths=paths):
            reg = kdb.Region()
            for pts in paths:
                reg.insert(kdb.Path([kdb.Point(x, y) for x, y in pts], 120))
            return reg

        for check, rule in (("width", DrcRule.min_width("W", A, 100)), ("space", DrcRule.min_spacing_intra("S", A, 100))):
            tech = tech_with(rule)
            theirs = ((fresh, (lambda r: r.width_check(100).count()) if check == "width"
                       else (lambda r: r.space_check(100).count())) if kdb else None)
            jobs.append((f"wires {n // 1000}k {kind}: {check} 100",
                         lambda cell=cell, tech=tech, name=rule.name: sum(1 for v in run_drc(cell, tech)
                                                                          if v.rule_name == name),
                         theirs))
    return jobs


def median_time(job, runs):
    """`job` is a callable, or (setup, fn): setup() runs before the clock, fn takes its value."""
    setup, fn = job if isinstance(job, tuple) else (None, job)
    times, result = [], None
    for _ in range(runs):
        arg = setup() if setup else None
        gc.collect()
        gc.disable()
        t0 = time.perf_counter()
        result = fn(arg) if setup else fn()
        times.append(time.perf_counter() - t0)
        gc.enable()
    return statistics.median(times), result


def check_jobs(label, cell, width, space, sep, layer_a, layer_b, fresh_a, fresh_b):
    """The three checks of one input: ours through run_drc, KLayout on fresh regions."""
    jobs = []
    t_w = tech_with(DrcRule.min_width("W", layer_a, width))
    t_s = tech_with(DrcRule.min_spacing_intra("S", layer_a, space))
    t_x = tech_with(DrcRule.min_spacing_inter("X", layer_a, layer_b, sep))

    def ours(tech, name):
        return lambda: sum(1 for v in run_drc(cell, tech) if v.rule_name == name)

    jobs.append((f"{label}: width {width}", ours(t_w, "W"),
                 (fresh_a, lambda r: r.width_check(width).count()) if kdb else None))
    jobs.append((f"{label}: space {space}", ours(t_s, "S"),
                 (fresh_a, lambda r: r.space_check(space).count()) if kdb else None))
    jobs.append((f"{label}: separation {sep}", ours(t_x, "X"),
                 ((lambda: (fresh_a(), fresh_b())), lambda ab: ab[0].separation_check(ab[1], sep).count())
                 if kdb else None))
    return jobs


# ---- large layers, each run in a child process of its own ------------------------------------------

# (row, input, shapes a layer, check): rectangles at the density of the rows above, isolated squares,
# and the octilinear shapes under a width and a spacing rule in one run ("job").
LARGE_ROWS = [
    *[(f"rects {n // 10**6}M: {check}", "rects", n, check)
      for n in (4_000_000, 6_000_000) for check in ("width 100", "space 100", "separation 80")],
    ("isolated squares 1.1M: width 100", "squares", 1_100_000, "width 100"),
    ("45-degree shapes 1M: width + space 150", "octilinear", 1_000_000, "job 150"),
]

# The child: builds the row's input, clears the peak of its resident memory, runs one check with one
# tool and prints its time, that peak (the input held included) and what it found.
LARGE_CHILD = """
import json, os, re, resource, sys, time
resource.setrlimit(resource.RLIMIT_AS, (9 << 30, 9 << 30))
sys.path.insert(0, {python!r})
import zor_pux  # from there, whatever the bench's own checkout holds
sys.path.insert(0, {bench!r})
import bench_drc as b
kind, n, check, tool = {kind!r}, {n}, {check!r}, {tool!r}
name, value = check.rsplit(" ", 1)
value = int(value)
if kind == "rects":
    first = b.random_rects(n, 1)
    second = b.random_rects(n, 2) if name == "separation" else []
elif kind == "squares":
    first = [((i % 1000) * 1000, (i // 1000) * 1000, (i % 1000) * 1000 + 50, (i // 1000) * 1000 + 50)
             for i in range(n)]
    second = []
else:
    first, second = b.octilinear_shapes(n, 5), []
rects = kind != "octilinear"
if tool == "ours":
    cell = b.Cell("large")
    for layer, shapes in ((b.A, first), (b.B, second)):
        for s in shapes:
            cell.add_shape(layer, b.Shape.rect(*s) if rects else b.Shape.polygon(s), check=False)
    del first, second
    tech = b.Technology()
    if name in ("width", "job"):
        tech.add_rule(b.DrcRule.min_width("W", b.A, value))
    if name in ("space", "job"):
        tech.add_rule(b.DrcRule.min_spacing_intra("S", b.A, value))
    if name == "separation":
        tech.add_rule(b.DrcRule.min_spacing_inter("X", b.A, b.B, value))
    def run():
        try:
            return sum(1 for v in b.run_drc(cell, tech) if v.rule_name in ("W", "S", "X"))
        except ValueError:
            return "refused"
        except MemoryError:
            return "past 9 GB"
else:
    make = b.k_region_rects if rects else b.k_region_polys
    first, second = make(first), make(second) if second else None
    def run():
        if name == "width":
            return first.width_check(value).count()
        if name == "space":
            return first.space_check(value).count()
        if name == "separation":
            return first.separation_check(second, value).count()
        return first.width_check(value).count() + first.space_check(value).count()
b.gc.collect()
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
t0 = time.perf_counter()
found = run()
took = time.perf_counter() - t0
peak = int(re.search(r"VmHWM:\\s+(\\d+)", open("/proc/self/status").read()).group(1)) / 1024
print(json.dumps([took, peak, found]))
"""


def large_rows(runs, python, only, theirs=True):
    """Each row's median over `runs` rounds, ours and KLayout's child taking turns in each round."""
    import json
    import subprocess

    print(f"{'large layers (one child each)':<44} {'zor_pux':>10} {'peak':>8} {'klayout':>10} {'peak':>8} "
          f"{'vs klayout':>10} {'findings':>18}")
    for name, kind, n, check in LARGE_ROWS:
        if only and not any(o in name for o in only):
            continue
        results = {"ours": [], "klayout": []}
        for _ in range(runs):
            for tool in ("ours", "klayout") if kdb and theirs else ("ours",):
                code = LARGE_CHILD.format(bench=os.path.dirname(os.path.abspath(__file__)), python=python,
                                          kind=kind, n=n, check=check, tool=tool)
                out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
                if out.returncode != 0:
                    results[tool].append((float("nan"), float("nan"), "failed"))
                    print(out.stderr[-1000:], file=sys.stderr)
                else:
                    results[tool].append(tuple(json.loads(out.stdout.strip().splitlines()[-1])))

        def median(tool):
            rows = results[tool]
            if not rows:
                return float("nan"), float("nan"), "-"
            return (statistics.median(r[0] for r in rows), statistics.median(r[1] for r in rows), rows[-1][2])

        t_o, m_o, f_o = median("ours")
        t_k, m_k, f_k = median("klayout")
        ratio = f"{t_o / t_k:9.2f}x" if isinstance(f_o, int) and t_k == t_k else f"{'-':>10}"
        print(f"{name:<44} {t_o:9.1f}s {m_o:6.0f}MB {t_k:9.1f}s {m_k:6.0f}MB {ratio} {f_o!s:>8}/{f_k!s:<9}", flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--runs", type=int, default=3, help="runs per tool and job (median reported)")
    ap.add_argument("--quick", action="store_true", help="10k shapes and a small block only")
    ap.add_argument("--max-n", type=int, default=1_000_000, help="largest random-rectangle count")
    ap.add_argument("--only-block", action="store_true", help="the routed block only")
    ap.add_argument("--only-huge", action="store_true", help="the thresholds beyond the layer only")
    ap.add_argument("--only-paths", action="store_true", help="the layers of wires only")
    ap.add_argument("--large", nargs="*", default=None,
                    help="the large layers only (rows whose name holds one of the words given, or all)")
    ap.add_argument("--python", default=os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                                    "python"),
                    help="where the children of --large import zor_pux from")
    ap.add_argument("--ours-only", action="store_true", help="--large without KLayout's children")
    args = ap.parse_args()
    if args.large is not None:
        large_rows(args.runs, args.python, args.large, not args.ours_only)
        return
    if kdb is None:
        print("(KLayout not installed: our times only)")

    header = f"{'job':<44} {'zor_pux':>10} {'klayout':>10} {'vs klayout':>10} {'findings':>14}"
    print(header)
    print("-" * len(header))

    def report(jobs, runs):
        for name, ours, theirs in jobs:
            t_ours, n_ours = median_time(ours, runs)
            if theirs:
                t_k, n_k = median_time(theirs, runs)
                print(f"{name:<44} {t_ours * 1000:9.1f}ms {t_k * 1000:9.1f}ms {t_ours / t_k:9.2f}x {n_ours:>6}/{n_k:<7}",
                      flush=True)
            else:
                print(f"{name:<44} {t_ours * 1000:9.1f}ms {'-':>10} {'-':>10} {n_ours:>6}", flush=True)

    sizes = [n for n in (10_000, 100_000, 1_000_000) if n <= (10_000 if args.quick else args.max_n)]
    if args.only_block or args.only_huge or args.only_paths:
        sizes = []
    for n in sizes:
        ra, rb = random_rects(n, 1), random_rects(n, 2)
        cell = rect_cell(ra, rb)
        label = f"rects {n // 1000}k x2"
        report(check_jobs(label, cell, 100, 100, 80, A, B, lambda ra=ra: k_region_rects(ra),
                          lambda rb=rb: k_region_rects(rb)), 1 if n >= 1_000_000 else args.runs)
        del cell

    if not (args.only_block or args.only_huge or args.only_paths):
        report(concave_jobs(10_000 if args.quick else 100_000, 80), args.runs)
        report(enclosure_jobs(10_000 if args.quick else 100_000, 40), args.runs)

    if args.only_paths:
        report(path_jobs(10_000 if args.quick else 100_000), args.runs)
        return
    if args.only_huge:
        report(huge_threshold_jobs(), args.runs)
        report(refused_array_jobs(), args.runs)
        return
    tracks = 60 if args.quick else 800
    cell = block_cell(tracks, 40 if args.quick else 4000)
    polys = polygons_by_layer(cell, [M1, FILL])
    n_shapes = sum(len(v) for v in polys.values())
    label = f"block {n_shapes} shapes"
    report(check_jobs(label, cell, 180, 180, 120, M1, FILL, lambda: k_region_polys(polys[M1]),
                      lambda: k_region_polys(polys[FILL])), args.runs)
    report(huge_threshold_jobs(), args.runs)
    report(refused_array_jobs(), args.runs)
    report(path_jobs(10_000 if args.quick else 100_000), args.runs)
    print("(findings: our violations / KLayout edge pairs; the two count markers differently)")


if __name__ == "__main__":
    main()
