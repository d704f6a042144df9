"""Legalization: a photonic ring (1000-vertex circles, radius 10 µm, width 0.5 µm, grid 1 nm) and a
10k-vertex spline waveguide at step 16 nm, each plain (minimum width 200 nm: the spline row is the
default setting on a long curve) and with notch fill (minimum notch 200 nm), and the ring as its
radius doubles; then a 40-point star at step 20 nm (grid 10 nm) under a notch of 20 nm and no width
rule (radius 4 µm and 16 µm), whose notch fill settles after a few rounds and alternations. Prints the median time of the core call, the cells the quadtree walk examined
(against its budget of 4,194,304 cells), the quadtree's block count, the blocks left after pruning,
the repair iterations, and the result. A second table sets outward mode against
plain mode (no width rule) on circles of 1k and 10k vertices and on the spline, with the ratio
outward / plain. No peer offers legalization, so there is no comparison column. Then, through
Python, a slanted grating tooth and a whole ring-bus-taper-grating layer legalized with its
technology's rules; a taper at steps 16 down to 1 and 20 grating teeth in one call at step 1.
Last, layers of the hostile generator that once ran away, each in a child process: time, peak
memory, outcome.

    python3 bench/bench_legalize.py [--runs N] [--quick]

The figures come from the C++ driver `zor_legalize_bench` (bench/legalize_bench.cpp) in the build
tree, which can see the block counts; the Python call adds only the copy of the result.

Figures on the shared 8-core machine (medians of three runs of this script, each row a median of
five calls), before and after the repair took nested cuts whole, squared its boxes to the outline's
direction, rescanned only near the blocks it changed at a cost it counts, and bounded its work
region by region:

    row                                      before                      after
    taper 199-735 x 18um, step 16            85 ms, 94 %                 38 ms, 94 %
    taper 199-735 x 18um, step 4            267 ms, 97 %                167 ms, 97 %
    taper 199-735 x 18um, step 2           1019 ms, nothing             499 ms, 95 %
    taper 199-735 x 18um, step 1           2085 ms, nothing            1084 ms, 95 %
    20 grating teeth in one call, step 1   6532 ms, too_much_work      4254 ms, 99 %
    ring, bus, taper and grating layer      122 ms, 188 polygons         87 ms, 188 polygons
    45-point star 55 mm, step 2560         no answer within 120 s        11 s, too_much_work

The rows above them stay within the machine's noise (the spline 97.9 -> 93.2 ms, the 16 µm star
under notch fill 537 -> 533 ms, the 80 µm ring 197 -> 201 ms; the 10 µm ring 26.6 -> 30.1 ms in
these runs, 26.3 against 26.0 ms when the driver alone ran both builds back to back). Of the
hostile layers, the 12-point star is refused after 8.4 s instead of 5.6 s: it unites into several
regions, and each has an allowance of its own.

Last, through legalize_polygon (width 200), two slanted strips and a taper whose sides cross,
before and after a step that keeps less than nine tenths of a region also tried the coarser steps,
a ring whose sides cross was legalized region by region, and the repair took every pair under the
width for a violation (medians of several runs on the loaded machine; the earlier rows stayed
within noise):

    row                                      before                      after
    strip 337 at 29.5 deg, step 16            5.4 ms, 91 %                5.6 ms, 91 %
    strip 337 at 29.5 deg, step 4              43 ms, 94 %                 46 ms, 94 %
    strip 337 at 29.5 deg, step 2              88 ms, 94 %                 87 ms, 94 %
    strip 337 at 29.5 deg, step 1            1288 ms, nothing            1277 ms, 94 %
    strip 300 at 10.9 deg, step 16            4.5 ms, 91 %                4.3 ms, 91 %
    strip 300 at 10.9 deg, step 4              21 ms, 93 %                 21 ms, 93 %
    strip 300 at 10.9 deg, step 2             161 ms, 39 %                179 ms, 93 %
    strip 300 at 10.9 deg, step 1              93 ms, 96 %                 87 ms, 96 %
    taper with crossed sides, step 16         253 ms, 79 %                539 ms, 85 %
    taper with crossed sides, step 4          2.2 s, too_much_work       1.27 s, 88 %
    taper with crossed sides, step 2          6.4 s, too_much_work       2.45 s, 88 %
    taper with crossed sides, step 1         10.1 s, too_much_work       3.92 s, 88 %

The crossed taper keeps under nine tenths at every step, so each also tries the steps above it up
to the width; the step-1 strip's time is mostly the fine attempt before the coarser one answers.

Then rings and bends a little narrower than a width of 400 (and a half ring a little wider), and
large ordinary inputs each in a child, before and after a region with no room for a disc of the
width went whole, the pruning removed each thin part whole, the repair fixed each block against
the cuts near it and counted its safety limit after the merge against the blocks it started with,
the union of a call's input went uncharged, and the walk, check and region limits grew with the
region (the narrow rows: means of two runs on the loaded machine; the large rows: medians of two
runs before and four after; "unrepaired" is the safety limit's warning, "may not be DRC-clean"):

    row                                      before                      after
    ring 320 wide, step 8                    3.3 s, too_much_work        2.6 ms, nothing
    ring 320 wide, step 16                   2.5 s, too_much_work        2.6 ms, nothing
    ring 320 wide, step 32                   1.4 s, nothing              2.4 ms, nothing
    ring 200 wide, step 8                    1.9 s, too_much_work        2.7 ms, nothing
    ring 200 wide, step 16                   2.0 s, too_much_work        2.8 ms, nothing
    ring 200 wide, step 32                   1.2 s, nothing              2.7 ms, nothing
    half ring 360 wide, step 8               3.8 s, too_much_work        1.8 ms, nothing
    half ring 360 wide, step 16              2.8 s, too_much_work        1.6 ms, nothing
    half ring 360 wide, step 32              1.1 s, nothing              1.6 ms, nothing
    quarter ring 320 wide, step 8            2.4 s, too_much_work        0.5 ms, nothing
    quarter ring 320 wide, step 16           1.0 s, nothing              0.5 ms, nothing
    quarter ring 320 wide, step 32           0.7 s, nothing              0.4 ms, nothing
    half ring 360 between pads, step 8       3.1 s, too_much_work         84 ms, 18 %
    half ring 360 between pads, step 16      2.7 s, too_much_work         66 ms, 18 %
    half ring 360 between pads, step 32      1.2 s, 17 %                  48 ms, 17 %
    half ring 410 wide, step 8               6.6 s, too_much_work        6.0 s, 8 %
    half ring 410 wide, step 16              5.6 s, nothing              2.1 s, nothing
    half ring 410 wide, step 32              1.5 s, nothing               23 ms, nothing
    layer of 1,000,000 rectangles            18 s, 699 MB                18 s, 699 MB
    layer of 3,300,000 rectangles            1.5 s, too_much_work        62 s, 2.2 GB
    sine wire 5 mm, step 16                  6.1 s, unrepaired           18 s, 378 MB
    sine wire 10 mm, step 16                 2.2 s, too_many_cells       32 s, 637 MB
    sine wire 0.5 mm, step 1                 2.3 s, too_many_cells       12 s, 467 MB
    ring of radius 2 mm, step 16             2.5 s, too_many_cells       9.8 s, 480 MB
    disc of radius 1 mm, width 10 um         0.6 s, too_many_edge_pairs  0.6 s, 1 polygon

The earlier rows stay within the machine's noise (medians of three runs before and two after, the
loaded machine's swings of up to half on the rows of a few milliseconds checked call by call,
interleaved: the strip 337 at step 16 5.6 -> 5.6 ms, at step 4 49.1 -> 47.1 ms, the taper at step 4
197 -> 201 ms, the 10 µm ring 30.4 -> 30.4 ms, the 45-point star 16.0 -> 17.1 s; the crossed taper
is faster, 601 -> 234 ms at step 16 and 1.43 -> 0.74 s at step 4).

The pruning then went back to cutting the largest ribbon of each thin part (removing the whole
part took the legal body of small stars beside their points with it). The rings and bends with no
room at all are untouched; the bend between pads is eaten by the repair again (medians of three
interleaved runs, the whole part removed -> its largest ribbon cut; the same area kept):

    half ring 360 between pads, step 8        82 ms -> 10.8 s
    half ring 360 between pads, step 16       37 ms -> 2.8 s
    half ring 360 between pads, step 32       25 ms -> 0.54 s
"""

import json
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


def tooth_and_layer_rows(runs: int) -> None:
    """A grating tooth on its own (315 wide, 10 µm long, at 16.7°, step 16 and width 200) and a
    whole photonic waveguide layer through legalize_cell_layer with the technology's rules (width
    200, spacing 150, so a step of 128 and notch fill): a ring resonator, a bus with a taper, and
    a grating coupler of 20 curved teeth 315 wide. Median time and what came back."""
    tooth = [(-45, 151), (45, -151), (9623, 2723), (9533, 3024)]
    cfg = core.LegalizeConfig(16, 1, min_width=200)
    times, out = [], None
    for _ in range(runs):
        t = time.perf_counter()
        out = core.legalize_polygon(tooth, cfg)
        times.append((time.perf_counter() - t) * 1000)
    kept = sum(p.area for p in out) / core.Polygon(tooth).area if out else 0.0
    print(f"\n{'case (through Python)':<44} {'median ms':>10}  result")
    print(f"{'slanted tooth 315 x 10um at 16.7 deg':<44} {sorted(times)[len(times) // 2]:10.1f}  "
          f"{len(out or [])} polygon(s), {kept:.0%} of the area")

    wg = core.LayerId(1, 0)
    tech = core.Technology()
    tech.add_rule(core.DrcRule.min_width("WG.W", wg, 200))
    tech.add_rule(core.DrcRule.min_spacing_intra("WG.S", wg, 150))
    n, y = 256, -10700
    outer = [(round(10250 * math.cos(2 * math.pi * i / n)), round(10250 * math.sin(2 * math.pi * i / n))) for i in range(n)]
    inner = [(round(9750 * math.cos(2 * math.pi * i / n)), round(9750 * math.sin(2 * math.pi * i / n))) for i in range(n)]
    shapes = list(core.difference([core.Polygon(outer)], [core.Polygon(inner)]))
    shapes.append(core.Polygon([(-15000, y - 250), (15000, y - 250), (15000, y + 250), (-15000, y + 250)]))
    shapes.append(core.Polygon([(15000, y - 250), (35000, y - 5000), (35000, y + 5000), (15000, y + 250)]))
    for k in range(20):
        r, a = 21400 + 630 * k, math.radians(15)
        arc = [(15000 + (r + s * 157.5) * math.cos(t), y + (r + s * 157.5) * math.sin(t))
               for s, ts in ((1, range(41)), (-1, range(40, -1, -1))) for t in (-a + 2 * a * i / 40 for i in ts)]
        shapes.append(core.Polygon([(round(px), round(py)) for px, py in arc]))
    cell = core.Cell("coupler")
    cell.auto_check = False
    for p in shapes:
        cell.add_shape(wg, core.Shape.polygon(p))
    times, result = [], ""
    for _ in range(runs):
        t = time.perf_counter()
        try:
            legal = core.legalize_cell_layer(cell, wg, tech)
            result = f"{len(legal.get_shapes_on_layer(wg))} polygon(s)"
        except ValueError as e:
            result = str(e).split("]")[0] + "]"
        times.append((time.perf_counter() - t) * 1000)
    print(f"{'ring, bus, taper and 20-tooth grating layer':<44} {sorted(times)[len(times) // 2]:10.1f}  {result}")


def step_rows(runs: int) -> None:
    """A taper 199 to 735 wide over 18 µm at 5.8° (width 200) at steps 16, 4, 2 and 1, and 20 curved
    grating teeth 350 wide (radius 21 µm + 0.7 µm k, ±12.5°, 101 points an arc) in one call at
    step 1: median time and what came back (the share of the area kept, or the refusal)."""
    taper = core.Polygon([(11, -99), (17923, 1704), (17838, 2434), (-11, 99)])
    teeth = []
    for k in range(20):
        r, a = 21000 + 700 * k, math.radians(12.5)
        ts = [-a + 2 * a * i / 100 for i in range(101)]
        arc = [((r + 175) * math.cos(t), (r + 175) * math.sin(t)) for t in ts]
        arc += [((r - 175) * math.cos(t), (r - 175) * math.sin(t)) for t in reversed(ts)]
        teeth.append(core.Polygon([(round(x), round(y)) for x, y in arc]))
    rows = [(f"taper 199-735 x 18um, step {s}", [taper], s, runs) for s in (16, 4, 2, 1)]
    rows.append(("20 grating teeth in one call, step 1", teeth, 1, min(runs, 3)))
    print(f"\n{'case (legalize_polygons, width 200)':<44} {'median ms':>10}  result")
    for name, shapes, step, n in rows:
        times, result = [], ""
        for _ in range(n):
            t = time.perf_counter()
            try:
                out = core.legalize_polygons(shapes, core.LegalizeConfig(step, 1, min_width=200))
                kept = sum(p.area for p in out or []) / sum(p.area for p in shapes)
                result = f"{len(out or [])} polygon(s), {kept:.0%} of the area"
            except ValueError as e:
                result = str(e).split("]")[0] + "]"
            times.append((time.perf_counter() - t) * 1000)
        print(f"{name:<44} {sorted(times)[len(times) // 2]:10.1f}  {result}", flush=True)


def fine_step_rows(runs: int) -> None:
    """Through legalize_polygon, width 200, at steps 16, 4, 2 and 1: a slanted strip 337 wide at
    29.5°, one 300 wide at 10.9°, and a taper drawn with its wide end's corners swapped (its sides
    cross: a wedge 206 wide at its start and one opening to 715 over 11 µm). Median time and what
    came back (the share of the ring's area kept, or the refusal)."""
    shapes = {
        "strip 337 at 29.5 deg": [(83, -147), (1393, 594), (1227, 887), (-83, 147)],
        "strip 300 at 10.9 deg": [(28, -147), (2020, 237), (1963, 532), (-28, 147)],
        "taper with crossed sides": [(-40, 95), (12930, -5400), (13205, -4740), (40, -95)],
    }
    print(f"\n{'case (legalize_polygon, width 200)':<44} {'median ms':>10}  result")
    for name, outline in shapes.items():
        area = core.Polygon(outline).area
        for step in (16, 4, 2, 1):
            times, result = [], ""
            for _ in range(min(runs, 3)):
                t = time.perf_counter()
                try:
                    out = core.legalize_polygon(outline, core.LegalizeConfig(step, 1, min_width=200))
                    result = f"{len(out or [])} polygon(s), {sum(p.area for p in out or []) / area:.0%} of the area"
                except ValueError as e:
                    result = str(e).split("]")[0] + "]"
                times.append((time.perf_counter() - t) * 1000)
            print(f"{name + ', step ' + str(step):<44} {sorted(times)[len(times) // 2]:10.1f}  {result}", flush=True)


def narrow_bend_rows(runs: int) -> None:
    """Rings and bends drawn a little narrower than a width of 400, through legalize_polygon at steps
    8, 16 and 32 (grid 1): rings of radius 4 µm 320 and 200 wide (157 sides, a disc minus a disc), a
    half ring of radius 8 µm 360 wide and a quarter ring of radius 4 µm 320 wide; then a half ring
    360 wide between two pads 1 µm square, and a half ring 410 wide (a little wider than the rule,
    narrower than it at most slopes once staircased). Median time and what came back."""

    def band(radius, width, start, sweep, sides):
        rim = [start + sweep * i / sides for i in range(sides + 1)]
        outer = [((radius + width / 2) * math.cos(a), (radius + width / 2) * math.sin(a)) for a in rim]
        inner = [((radius - width / 2) * math.cos(a), (radius - width / 2) * math.sin(a)) for a in reversed(rim)]
        return core.Polygon([(round(x), round(y)) for x, y in outer + inner])

    def ring(radius, width, sides=157):
        def disc(r):
            return core.Polygon([(round(r * math.cos(2 * math.pi * i / sides)), round(r * math.sin(2 * math.pi * i / sides)))
                                 for i in range(sides)])
        return core.difference([disc(radius + width / 2)], [disc(radius - width / 2)])[0]

    def rect(x0, y0, x1, y1):
        return core.Polygon([(x0, y0), (x1, y0), (x1, y1), (x0, y1)])

    shapes = {
        "ring 320 wide": ring(4000, 320),
        "ring 200 wide": ring(4000, 200),
        "half ring 360 wide": band(8000, 360, 0, math.pi, 157),
        "quarter ring 320 wide": band(4000, 320, 3, math.pi / 2, 40),
        "half ring 360 between pads": core.union([band(8000, 360, 0, math.pi, 157), rect(7500, -1000, 8500, 0),
                                                 rect(-8500, -1000, -7500, 0)])[0],
        "half ring 410 wide": band(8000, 410, 0, math.pi, 157),
    }
    print(f"\n{'case (legalize_polygon, width 400)':<44} {'median ms':>10}  result")
    for name, shape in shapes.items():
        for step in (8, 16, 32):
            times, result = [], ""
            for _ in range(min(runs, 3)):
                t = time.perf_counter()
                try:
                    out = core.legalize_polygon(shape, core.LegalizeConfig(step, 1, min_width=400))
                    result = (f"{len(out)} polygon(s), {sum(p.area for p in out) / shape.area:.0%} of the area" if out
                              else "nothing")
                except ValueError as e:
                    result = str(e).split("]")[0] + "]"
                times.append((time.perf_counter() - t) * 1000)
            print(f"{name + ', step ' + str(step):<44} {sorted(times)[len(times) // 2]:10.1f}  {result}", flush=True)


# Large ordinary inputs, each in a child under a 6 GB address space that reports its time, peak
# memory and outcome: layers of a million and more rectangles (300 x 200, 1 µm apart) through
# legalize_cell_layer with a width rule of 100; a sine wire 500 wide (amplitude 20 µm, period
# 200 µm) 5 and 10 mm long drawn with 100,000 points at step 16 and 0.5 mm long with 20,000 at step 1
# (width 200); a ring of radius 2 mm 500 wide drawn with 10,000 points a circle at step 16 (width
# 200); a disc of radius 1 mm drawn with 100,000 points under a width of 10 µm at step 4096.
LARGE = {
    "layer of 1,000,000 rectangles": ("layer", 1_000_000),
    "layer of 3,300,000 rectangles": ("layer", 3_300_000),
    "sine wire 5 mm, step 16": ("wire", (5_000_000, 16, 100_000)),
    "sine wire 10 mm, step 16": ("wire", (10_000_000, 16, 100_000)),
    "sine wire 0.5 mm, step 1": ("wire", (500_000, 1, 20_000)),
    "ring of radius 2 mm, step 16": ("ring", (2_000_000, 16, 20_000)),
    "disc of radius 1 mm, width 10 um": ("disc", None),
}

LARGE_CHILD = """
import json, math, resource, sys, time
import numpy as np
resource.setrlimit(resource.RLIMIT_AS, (6 << 30, 6 << 30))
sys.path.insert(0, {path!r})
from zor_pux import _core as core
kind, arg = {kind!r}, {arg!r}
start = [0.0]
def run():
    if kind == "layer":
        L = core.LayerId(1, 0)
        tech = core.Technology()
        tech.add_rule(core.DrcRule.min_width("W", L, 100))
        cell = core.Cell("t")
        cell.auto_check = False
        side = math.isqrt(arg) + 1
        for i in range(arg):
            x, y = (i % side) * 1000, (i // side) * 1000
            cell.add_shape(L, core.Shape.rect(x, y, x + 300, y + 200), check=False)
        start[0] = time.perf_counter()
        out = core.legalize_cell_layer(cell, L, tech)
        return f"{{len(out.get_shapes_on_layer(L))}} polygon(s)"
    if kind == "disc":
        a = np.arange(100000) * 2 * np.pi / 100000
        shape, cfg = core.Polygon(np.round(np.stack([1e6 * np.cos(a), 1e6 * np.sin(a)], 1)).astype(np.int32)), \
            core.LegalizeConfig(4096, 1, min_width=10000)
    elif kind == "wire":
        length, step, n = arg
        x = np.linspace(0, 1, n // 2) * length
        y = 20000 * np.sin(2 * np.pi * x / 200000)
        dy = 20000 * 2 * np.pi / 200000 * np.cos(2 * np.pi * x / 200000)
        nx, ny = -dy / np.hypot(1, dy), 1 / np.hypot(1, dy)
        left = np.stack([x + nx * 250, y + ny * 250], 1)
        right = np.stack([x - nx * 250, y - ny * 250], 1)
        shape = core.Polygon(np.round(np.concatenate([right, left[::-1]])).astype(np.int32))
        cfg = core.LegalizeConfig(step, 1, min_width=200)
    else:
        radius, step, n = arg
        a = np.linspace(0, 2 * np.pi, n // 2, endpoint=False)
        circle = lambda r: core.Polygon(np.round(np.stack([r * np.cos(a), r * np.sin(a)], 1)).astype(np.int32))
        shape = core.difference([circle(radius + 250)], [circle(radius - 250)])[0]
        cfg = core.LegalizeConfig(step, 1, min_width=200)
    start[0] = time.perf_counter()
    out = core.legalize_polygon(shape, cfg)
    return f"{{len(out or [])}} polygon(s), {{sum(p.area for p in out or []) / shape.area:.0%}} of the area"
try:
    out = run()
except MemoryError:
    out = "MemoryError"
except ValueError as e:
    out = str(e).split("]")[0] + "]"
secs = time.perf_counter() - start[0]
print(json.dumps([secs, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024, out]))
"""


def large_rows() -> None:
    print(f"\n{'large input':<36} {'seconds':>8} {'peak MB':>8}  outcome")
    for name, (kind, arg) in LARGE.items():
        code = LARGE_CHILD.format(path=os.path.join(ROOT, "python"), kind=kind, arg=arg)
        try:
            res = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=600)
            secs, mb, out = json.loads(res.stdout.strip().splitlines()[-1])
            if "may not be DRC-clean" in res.stderr:
                out += ", repair stopped (" + res.stderr.split("warning: ")[1].split(",")[0] + ")"
            print(f"{name:<36} {secs:8.1f} {mb:8.0f}  {out}", flush=True)
        except (subprocess.TimeoutExpired, IndexError, ValueError):
            print(f"{name:<36} {'>600':>8} {'-':>8}  no answer", flush=True)


# Layers of the hostile generator (scripts/stress_layout.py) whose legalization ran away: each runs
# in a child under a 3 GB address space, which reports its time, peak memory and outcome.
HOSTILE = {
    # Seed 30198: a steep path 551,706 wide and two rectangles, a width of 69,134 at step 65,536 on
    # a grid of 1. Thousands of width violations along the path's staircase, each exploding its
    # blocks down to the grid (and one violation a 148k-vertex strip); ran out of 3 GB in 12 s.
    "huge path, step 65536, grid 1": (
        """[[(-392580113, 901482563), (1514502374, 901482563), (1514502374, 1437168334), (-392580113, 1437168334)],
            [(2041533709, -1887377272), (2042061219, -1887215678), (1172098553, 952689423), (1171571043, 952527829)],
            [(-936386014, -913850265), (72719545, -913850265), (72719545, -874248064), (-936386014, -874248064)]]""",
        "LegalizeConfig(65536, 1, min_width=69134, min_notch=131888224)",
    ),
    # Seed 30032: a 1.5e9-wide rectangle with a side at 4 mod 8 and a 20,000-vertex disc at step 1:
    # the walk examined its whole budget of cells before it was refused (47 s).
    "huge rectangle and a disc, step 1": (
        """[[(-756984594, -377208960), (757657194, -377208960), (757657194, -757616), (-756984594, -757616)],
            [(round(-667907 + 177034 * math.cos(2 * math.pi * i / 20000)),
              round(-868322 + 177034 * math.sin(2 * math.pi * i / 20000))) for i in range(20000)]]""",
        "LegalizeConfig(1, 1, min_notch=593726914)",
    ),
    # Seeds 91228, 80338 and 70153: a notch (or width) far beyond a star of 12 to 25 points in
    # outward mode. One notch check finds up to half a million ribbons spanning the whole shape,
    # and the merge tree uniting them finds tens of millions of crossings inside its results:
    # 77 s and 2.5 GB on one core for the first (out of 3 GB within 21 s on eight), 45 s and
    # 35 s for the others.
    "notch far beyond a 25-point star": (
        """[[(122823, 87027), (92695, 103110), (111348, 131717), (54934, 110388), (79764, 165352),
            (49312, 146289), (35882, 179610), (26100, 107768), (-9441, 170964), (-4200, 128437),
            (-44992, 141553), (-46492, 117335), (-61978, 98654), (-21308, 80538), (-56195, 52878),
            (838, 65798), (-29074, 15550), (27759, 82144), (12674, -4096), (32613, 46397),
            (58723, -1199), (70104, 23923), (97681, 23524), (40710, 81171), (119909, 63957)]]""",
        "LegalizeConfig(160, 5, min_notch=167180, outward=True)",
    ),
    "notch far beyond a 12-point star": (
        """[[(-63936, -7861), (93185, 83195), (-95153, -14454), (44836, 58673), (-32361, 38815),
            (73946, -886), (79597, 93378), (22390, -81139), (-67978, 2843), (-43218, -7467),
            (-97564, -96092), (-82487, -40078)]]""",
        "LegalizeConfig(256, 1, min_notch=803678, outward=True)",
    ),
    "notch far beyond a 14-point outline": (
        """[[(6309, 65172), (-1317, 57546), (15542, 40687), (22974, 33255), (17903, 38326), (42468, 62891),
            (42468, 81630), (26988, 66150), (51401, 66150), (51401, 66937), (68418, 83954), (54914, 70450),
            (66475, 70450), (89767, 93742)]]""",
        "LegalizeConfig(16, 1, min_width=1, min_notch=895462, outward=True)",
    ),
    # A 45-point star about 55 mm across at step 2560, grid 5 and width 5: each rescan of its repair
    # filed the few large blocks the last fix changed into four million cells and walked them all
    # for every long edge, uncharged; no answer within ten minutes.
    "45-point star 55 mm, step 2560": (
        """[[(43449953,36714353),(27060910,38291907),(42380236,44325782),(21173736,39090853),(39253965,51347503),
            (31413183,49785136),(34313351,57235497),(24022617,48851467),(27941177,61533583),(17648618,42292925),
            (20631137,63908758),(16591709,58354176),(12949589,64177004),(12125176,51597775),(5491672,62317537),
            (3648431,57823894),(-1164799,58474421),(9930801,42416966),(-6504103,52945410),(5652927,42128805),
            (-10112570,46158871),(-4907520,41123531),(-11710627,38640603),(10690502,36354543),(-11174463,30973096),
            (2182374,31744829),(-8545617,23750401),(13929293,35329028),(-4027764,17532110),(13961581,34315168),
            (2029068,12799994),(11108490,25013281),(9155617,9920682),(14701249,25917637),(16799742,9117252),
            (19757468,14474771),(24369201,10451952),(24907621,18114834),(31277540,13821373),(24468519,27127003),
            (36989522,18964465),(17589245,35618823),(41062604,25482759),(35327027,31125400),(43181216,32871238)]]""",
        "LegalizeConfig(2560, 5, min_width=5)",
    ),
    # Seed 161354: a notch of 795,415 beyond a triangle at step 640. The unions of that merge tree
    # return outlines around tens of thousands of sliver holes between the crossing ribbons, and
    # joining the holes indexed each long sliver side once per row it spans (a hundred million
    # entries for one union): out of 3 GB within 8 s on eight cores.
    "notch far beyond a triangle": (
        "[[(828544, 544863), (374569, -942649), (-305381, -853754)]]",
        "LegalizeConfig(640, 10, min_width=10, min_notch=795415)",
    ),
}


def hostile_rows() -> None:
    print(f"\n{'hostile layer (legalize_polygons)':<36} {'seconds':>8} {'peak MB':>8}  outcome")
    for name, (polys, cfg) in HOSTILE.items():
        code = f"""
import json, math, resource, sys, time
resource.setrlimit(resource.RLIMIT_AS, (3072 << 20, 3072 << 20))
sys.path.insert(0, {os.path.join(ROOT, "python")!r})
from zor_pux import _core as core
from zor_pux._core import LegalizeConfig
polys = [core.Polygon(p) for p in {polys}]
t = time.perf_counter()
try:
    r = core.legalize_polygons(polys, {cfg})
    out = f"{{len(r or [])}} polygon(s)"
except MemoryError:
    out = "MemoryError"
except Exception as e:
    out = str(e).split("]")[0] + "]"
print(json.dumps([time.perf_counter() - t, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024, out]))
"""
        try:
            res = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
            secs, mb, out = json.loads(res.stdout.strip().splitlines()[-1])
            print(f"{name:<36} {secs:8.1f} {mb:8.0f}  {out}")
        except (subprocess.TimeoutExpired, IndexError, ValueError):
            print(f"{name:<36} {'>120':>8} {'-':>8}  no answer")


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
    # The technology's snapped step is reported on standard error once per layer; only the rows matter.
    sys.stderr.flush()
    saved = os.dup(2)
    os.dup2(os.open(os.devnull, os.O_WRONLY), 2)
    try:
        tooth_and_layer_rows(runs)
        step_rows(runs)
        fine_step_rows(runs)
        narrow_bend_rows(runs)
    finally:
        sys.stdout.flush()
        os.dup2(saved, 2)
    hostile_rows()
    large_rows()
    return rc


if __name__ == "__main__":
    sys.exit(main())
