"""DRC on ordinary shapes gives no false findings, in both modes: the enclosure of islands and of
bends (and nothing from shapes out of the rule's reach), width and gap ribbons that stay on their
side, wires at 0°, 45° and 90° as wide as their rule, the overlap marker of two layers, and gaps
inside a convex polygon."""

import math
import random

import pytest
from conftest import turned

from zor_pux._core import Cell, DrcRule, EndStyle, LayerId, Shape, Technology, run_drc

L1, L2 = LayerId(1), LayerId(2)
MODES = pytest.mark.parametrize("edge_pair", [True, False], ids=["edge-pair mode", "polygon mode"])


def findings(shapes, rule, edge_pair):
    cell = Cell("c")
    for layer, shape in shapes:
        cell.add_shape(layer, shape, check=False)
    tech = Technology()
    tech.add_rule(rule)
    return [v for v in run_drc(cell, tech, use_edge_pair=edge_pair) if v.rule_name == rule.name]


def polygon(points, orient=0):
    """The points turned by `orient` quarter turns, mirrored in x from 4 on."""
    return Shape.polygon(turned(points, orient))


# --- 1. enclosure: islands in holes, and nothing from far away --------------------------------

GUARD_RING = [(0, 0), (1000, 0), (1000, 1000), (0, 1000), (0, 300), (300, 300), (300, 700), (700, 700), (700, 300),
              (300, 300), (0, 300)]
FOUR_RECTS = [Shape.rect(0, 0, 1000, 300), Shape.rect(0, 700, 1000, 1000), Shape.rect(0, 0, 300, 1000),
              Shape.rect(700, 0, 1000, 1000)]
PAD = Shape.rect(450, 450, 550, 550)


@MODES
@pytest.mark.parametrize("name, outer, via, threshold, residue", [
    ("pad in the hole of a ring", [Shape.polygon(GUARD_RING), PAD], (490, 490, 510, 510), 15, 0),
    ("pad in the hole of four rectangles", FOUR_RECTS + [PAD], (490, 490, 510, 510), 15, 0),
    ("pad alone", [PAD], (490, 490, 510, 510), 15, 0),
    ("pad in a clockwise ring", [Shape.polygon(GUARD_RING[::-1]), PAD], (490, 490, 510, 510), 40, 0),
    # Within 15 of the pad's left edge: the strip 455..465 of the via is not enclosed.
    ("via near the pad's edge", [Shape.polygon(GUARD_RING), PAD], (455, 490, 475, 510), 15, 200),
    # A via in the hole but off the pad is not enclosed at all.
    ("via in the hole off the pad", [Shape.polygon(GUARD_RING), PAD], (350, 350, 370, 370), 15, 400),
    # A via on the ring itself, 40 from the hole: enclosed by 40 but not by 41.
    ("via on the ring at the rule", [Shape.polygon(GUARD_RING), PAD], (100, 460, 260, 540), 40, 0),
    ("via on the ring under the rule", [Shape.polygon(GUARD_RING), PAD], (100, 460, 260, 540), 41, 80),
    # A bar in the crook of an L reaches past the L's end, level with a via in the L's arm.
    ("via in an arm beside a bar in the crook",
     [Shape.polygon([(0, 0), (2000, 0), (2000, 200), (200, 200), (200, 2000), (0, 2000)]),
      Shape.polygon([(1000, 500), (2500, 500), (2500, 600), (1000, 600)])], (50, 540, 70, 560), 20, 0),
])
def test_enclosure_of_an_island_in_a_hole(edge_pair, name, outer, via, threshold, residue):
    found = findings([(L1, s) for s in outer] + [(L2, Shape.rect(*via))],
                     DrcRule.min_enclosure("E", L1, L2, threshold), edge_pair)
    assert sum(v.actual_dbu for v in found) == pytest.approx(residue, abs=1e-6), [v.geometry for v in found]
    assert len(found) == (1 if residue else 0)


BENT_WIRE = Shape.path([(3960, 7400), (3460, 6900), (3960, 6400)], 268, EndStyle.Square)
FAR_AWAY = [Shape.rect(-6120, 11900, -6020, 12000), Shape.rect(-2340, 7940, -2240, 8040)]


@MODES
@pytest.mark.parametrize("threshold", [1, 10, 44, 119])
def test_via_on_a_bend_is_enclosed_whatever_lies_far_away(edge_pair, threshold):
    via = Shape.rect(3450, 6890, 3470, 6910)
    for far in ([], FAR_AWAY):
        shapes = [(L1, BENT_WIRE)] + [(L1, s) for s in far] + [(L2, via)]
        assert findings(shapes, DrcRule.min_enclosure("E", L1, L2, threshold), edge_pair) == []


def random_bent_wire(rng):
    x, y = rng.randrange(-3000, 3000, 10), rng.randrange(-3000, 3000, 10)
    a, b = rng.randrange(200, 800, 10), rng.randrange(200, 800, 10)
    turn = rng.choice([(1, 1, 1, -1), (1, 0, 0, 1), (1, 1, -1, 1), (0, 1, 1, 1)])
    return [(x - a * turn[0], y - a * turn[1]), (x, y), (x + b * turn[2], y + b * turn[3])]


@MODES
def test_enclosure_findings_depend_only_on_shapes_within_reach(edge_pair):
    """Vias on the bends of random wires: the same findings with far shapes added, area for area."""
    rng = random.Random(42)
    differ = []
    for i in range(40):
        centre = random_bent_wire(rng)
        width = rng.randrange(60, 300, 2)
        wire = Shape.path(centre, width, rng.choice([EndStyle.Butt, EndStyle.Square]))
        s = rng.randrange(10, 40, 2)
        x, y = centre[1][0] + rng.randrange(-30, 30), centre[1][1] + rng.randrange(-30, 30)
        via = Shape.rect(x - s // 2, y - s // 2, x + s // 2, y + s // 2)
        rule = DrcRule.min_enclosure("E", L1, L2, rng.randrange(1, width // 2))
        near = findings([(L1, wire), (L2, via)], rule, edge_pair)
        far = findings([(L1, wire), (L2, via), (L1, Shape.rect(-9000, 9000, -8900, 9100)),
                        (L1, Shape.rect(20000, -20000, 20100, -19900))], rule, edge_pair)
        if sorted(round(v.actual_dbu, 6) for v in near) != sorted(round(v.actual_dbu, 6) for v in far):
            differ.append(i)
    assert differ == []


# --- 2. ribbons stay on their side --------------------------------------------------------------

HOOK = [(-200, -60), (400, -60), (400, 100), (0, 100), (0, 0), (-140, 0), (-140, 125), (5, 125), (5, 200),
        (-200, 200)]
ELL = [(170, 0), (198, 28), (150, 76), (150, 158), (0, 158), (0, 118), (110, 118), (110, 60)]
Z_WIRE = [(1740, 1300), (1680, 1360), (1600, 1360), (1560, 1400)]
@MODES
@pytest.mark.parametrize("orient", range(8))
@pytest.mark.parametrize("name, shape, rule", [
    ("hook under a width of 56", lambda o: polygon(HOOK, o), lambda: DrcRule.min_width("X", L1, 56)),
    ("ell under a notch of 100", lambda o: polygon(ELL, o), lambda: DrcRule.min_notch("X", L1, 100)),
    ("ell under a spacing of 100", lambda o: polygon(ELL, o), lambda: DrcRule.min_spacing_intra("X", L1, 100)),
])
def test_ribbon_across_the_other_side_is_no_finding(edge_pair, orient, name, shape, rule):
    assert findings([(L1, shape(orient))], rule(), edge_pair) == []


@MODES
@pytest.mark.parametrize("rule", [DrcRule.min_notch("X", L1, 217), DrcRule.min_spacing_intra("X", L1, 217)])
def test_z_wire_has_no_notch_through_its_own_metal(edge_pair, rule):
    assert findings([(L1, Shape.path(Z_WIRE, 20, EndStyle.Butt))], rule, edge_pair) == []


@MODES
@pytest.mark.parametrize("threshold", [30, 60])
def test_space_is_not_measured_through_a_wall_between_two_shapes(edge_pair, threshold):
    # A and C are 50 apart with a wall B between them, 20 from each: the gaps A-B and B-C are
    # findings, and none of them reaches into the wall.
    a, b, c = Shape.rect(0, 0, 100, 1000), Shape.rect(120, -500, 130, 1500), Shape.rect(150, 0, 250, 1000)
    found = findings([(L1, a), (L1, b), (L1, c)], DrcRule.min_spacing_intra("X", L1, threshold), edge_pair)
    assert found
    for v in found:
        if v.geometry_kind == "area":
            assert not inside((125, 500), v.geometry), v.geometry


# --- 3. wires at 0°, 45° and 90° as wide as their rule -----------------------------------------

DIRS = [(1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0), (-1, -1), (0, -1), (1, -1)]


def octilinear_wire(rng):
    x, y = rng.randrange(-5000, 5000), rng.randrange(-5000, 5000)
    pts, d = [(x, y)], rng.randrange(8)
    for k in range(rng.randint(1, 4)):
        if k:
            d = (d + rng.choice([-2, -1, 1, 2])) % 8
        length = rng.randrange(300, 3000)
        x, y = x + DIRS[d][0] * length, y + DIRS[d][1] * length
        pts.append((x, y))
    return pts


@MODES
@pytest.mark.parametrize("name, centre, width, end, rule", [
    ("the issue's bend, 100 under 50", [(0, 0), (2000, 0), (3400, 1400)], 100, "Square", 50),
    ("45° butt wire as wide as its rule", [(0, 0), (1000, 1000)], 40, "Butt", 40),
    ("45° square wire as wide as its rule", [(0, 0), (1000, 1000)], 40, "Square", 40),
    ("135° wire as wide as its rule", [(0, 0), (-1000, 1000)], 41, "Square", 41),
    ("horizontal wire as wide as its rule", [(0, 0), (1000, 0)], 41, "Butt", 41),
    ("right-angle bend", [(0, 0), (1000, 0), (1000, 900)], 60, "Square", 60),
    ("45° zigzag", [(0, 0), (700, 700), (1400, 0), (2100, 700)], 204, "Butt", 204),
    ("staircase of 45° and 90°", [(0, 0), (500, 0), (900, 400), (900, 1200), (1300, 1600)], 158, "Square", 158),
])
def test_octilinear_wire_as_wide_as_its_rule(edge_pair, name, centre, width, end, rule):
    wire = Shape.path(centre, width, getattr(EndStyle, end))
    assert findings([(L1, wire)], DrcRule.min_width("W", L1, rule), edge_pair) == []


@MODES
def test_random_octilinear_wires_as_wide_as_their_rule(edge_pair):
    rng = random.Random(7)
    bad = []
    for _ in range(150):
        centre, width = octilinear_wire(rng), rng.randrange(20, 300)
        wire = Shape.path(centre, width, rng.choice([EndStyle.Butt, EndStyle.Square]))
        for rule in (width, width - rng.randrange(1, 20)):
            if findings([(L1, wire)], DrcRule.min_width("W", L1, rule), edge_pair):
                bad.append((centre, width, rule))
    assert bad == []


@MODES
@pytest.mark.parametrize("centre, width, rule", [
    ([(0, 0), (1000, 1000)], 30, 40),
    ([(0, 0), (1000, -1000)], 24, 60),
    ([(0, 0), (2000, 0), (3400, 1400)], 30, 50),
    ([(0, 0), (1000, 0)], 30, 40),
])
def test_narrow_wire_finding_reports_its_width(edge_pair, centre, width, rule):
    found = findings([(L1, Shape.path(centre, width, EndStyle.Butt))], DrcRule.min_width("W", L1, rule), edge_pair)
    assert found
    for v in found:
        assert v.actual_dbu == pytest.approx(width, abs=1.5)
        assert v.deficit_dbu == pytest.approx(rule - v.actual_dbu)


# --- 4. the overlap marker lies in the overlap -------------------------------------------------


def inside(p, points):
    """Whether p lies in the ring or on its boundary."""
    x, y = p
    wn, n = 0, len(points)
    for i in range(n):
        (x0, y0), (x1, y1) = points[i], points[(i + 1) % n]
        c = (x1 - x0) * (y - y0) - (x - x0) * (y1 - y0)
        if c == 0 and min(x0, x1) <= x <= max(x0, x1) and min(y0, y1) <= y <= max(y0, y1):
            return True
        if y0 <= y < y1 and c > 0:
            wn += 1
        elif y1 <= y < y0 and c < 0:
            wn -= 1
    return wn != 0


@MODES
@pytest.mark.parametrize("name, first, second", [
    ("corner overlap", [(0, 0), (100, 0), (100, 100), (0, 100)], [(50, 50), (300, 50), (300, 300), (50, 300)]),
    ("ell over a square away from its first vertex",
     [(0, 0), (2000, 0), (2000, 100), (100, 100), (100, 2000), (0, 2000)],
     [(1900, 20), (2400, 20), (2400, 80), (1900, 80)]),
    ("thin overlap", [(0, 0), (1000, 0), (1000, 1000), (0, 1000)], [(999, 400), (3000, 400), (3000, 600), (999, 600)]),
    ("touching along an edge", [(0, 0), (1000, 0), (1000, 1000), (0, 1000)],
     [(1000, 300), (1500, 300), (1500, 600), (1000, 600)]),
    ("first shape inside the second", [(500, 500), (600, 500), (600, 600)], [(-5000, -5000), (5000, -5000), (0, 5000)]),
    ("second shape inside the first", [(-5000, -5000), (5000, -5000), (0, 5000)], [(1500, 1300), (1600, 1300), (1550, 1400)]),
])
def test_overlap_marker_lies_in_both_shapes(edge_pair, name, first, second):
    found = findings([(L1, Shape.polygon(first)), (L2, Shape.polygon(second))],
                     DrcRule.min_spacing_inter("X", L1, L2, 10), edge_pair)
    assert len(found) == 1 and found[0].geometry_kind == "point" and found[0].actual_dbu == 0
    p = tuple(found[0].geometry)
    assert inside(p, first) and inside(p, second), p


def within_a_unit(p, points):
    """Whether p lies in the ring or less than 1 DBU from it: an overlap thinner than a unit may
    hold no whole point, and a Point marker is whole."""
    if inside(p, points):
        return True
    for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1]):
        dx, dy = x1 - x0, y1 - y0
        t = max(0.0, min(1.0, ((p[0] - x0) * dx + (p[1] - y0) * dy) / (dx * dx + dy * dy)))
        if math.hypot(x0 + t * dx - p[0], y0 + t * dy - p[1]) < 1.0:
            return True
    return False


@MODES
def test_random_overlap_markers_lie_in_both_shapes(edge_pair):
    rng = random.Random(11)
    off = []
    for _ in range(120):
        a = convex(rng, rng.randrange(0, 1000), rng.randrange(0, 1000), rng.randrange(50, 2000), 3 + rng.randrange(6))
        b = convex(rng, rng.randrange(0, 1000), rng.randrange(0, 1000), rng.randrange(50, 2000), 3 + rng.randrange(6))
        found = findings([(L1, Shape.polygon(a)), (L2, Shape.polygon(b))],
                         DrcRule.min_spacing_inter("X", L1, L2, 1), edge_pair)
        for v in found:
            p = tuple(v.geometry)
            if v.geometry_kind == "point" and not (within_a_unit(p, a) and within_a_unit(p, b)):
                off.append((a, b, v.geometry))
    assert off == []


# --- 5. no gaps inside one convex polygon ------------------------------------------------------


def convex(rng, cx, cy, radius, n):
    angles = sorted(rng.uniform(0, 2 * math.pi) for _ in range(n))
    pts = []
    for a in angles:
        p = (cx + round(radius * math.cos(a)), cy + round(radius * math.sin(a)))
        if not pts or p != pts[-1]:
            pts.append(p)
    # Keep the hull only, so that rounding leaves the polygon convex.
    pts = sorted(set(pts))

    def cross(o, a, b):
        return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0])

    lower, upper = [], []
    for p in pts:
        while len(lower) >= 2 and cross(lower[-2], lower[-1], p) <= 0:
            lower.pop()
        lower.append(p)
    for p in reversed(pts):
        while len(upper) >= 2 and cross(upper[-2], upper[-1], p) <= 0:
            upper.pop()
        upper.append(p)
    return lower[:-1] + upper[:-1]


TRIANGLE = [(96909, 24671), (88420, 46711), (9552, -99543)]


@MODES
@pytest.mark.parametrize("kind", ["spacing", "notch"])
def test_convex_polygon_has_no_gap_inside(edge_pair, kind):
    rule = (DrcRule.min_spacing_intra("X", L1, 10) if kind == "spacing" else DrcRule.min_notch("X", L1, 10))
    rng = random.Random(3)
    polys = [TRIANGLE, convex(rng, 0, 0, 1_500_000, 2000)]
    polys += [convex(rng, rng.randrange(-10**6, 10**6), rng.randrange(-10**6, 10**6),
                     10 ** rng.uniform(3, 6), rng.randrange(3, 40)) for _ in range(60)]
    polys += [convex(rng, rng.randrange(-1000, 1000), rng.randrange(-1000, 1000), rng.randrange(20, 300), 3)
              for _ in range(150)]
    bad = [p for p in polys if len(p) >= 3 and findings([(L1, Shape.polygon(p))], rule, edge_pair)]
    assert bad == []


def dense_ring(radius, width, n, cut=None):
    """A waveguide ring of n vertices a side, rounded to the grid, as one ring with its hole in
    keyhole form; with `cut`, a C instead: the ring opened by a gap `cut` wide across y = 0 on
    the right, its ends straight."""
    def arc(r, reverse):
        pts = [(round(r * math.cos(2 * math.pi * k / n)), round(r * math.sin(2 * math.pi * k / n))) for k in range(n)]
        if cut is not None:
            pts = [p for p in pts if not (p[0] > 0 and abs(p[1]) <= cut // 2)]
            # Start just above the gap, run round, end just below it.
            start = next(i for i, p in enumerate(pts) if p[0] > 0 and p[1] > 0 and pts[i - 1][1] < 0)
            pts = pts[start:] + pts[:start]
            pts = [(round(math.sqrt(r * r - (cut // 2) ** 2)), cut // 2)] + pts + \
                  [(round(math.sqrt(r * r - (cut // 2) ** 2)), -(cut // 2))]
        return pts[::-1] if reverse else pts
    outer, inner = arc(radius + width // 2, False), arc(radius - width // 2, True)
    if cut is not None:
        return Shape.polygon(outer + inner)
    return Shape.polygon(outer + [outer[0], inner[-1]] + inner[:-1] + [inner[-1]])


# Rounding a curve of many short edges to the grid leaves dents a fraction of a unit deep between
# edges that run almost the same way: they are no gaps, however far the rule reaches (a closing
# that wide used to report hundreds of them on a ring of 20,000 vertices a side); the gap
# between the ends of a C is one.
@MODES
@pytest.mark.parametrize("n", [2000, 20000])
@pytest.mark.parametrize("name, shapes, rule, gaps", [
    ("ring and a bus 200 away", lambda n: [dense_ring(10_000, 500, n), Shape.rect(-15_000, 10_450, 15_000, 10_950)],
     DrcRule.min_spacing_intra("X", L1, 500), [200]),
    ("ring under a notch rule", lambda n: [dense_ring(10_000, 500, n)], DrcRule.min_notch("X", L1, 500), []),
    ("C with a gap of 100", lambda n: [dense_ring(10_000, 500, n, cut=100)], DrcRule.min_notch("X", L1, 500), [100]),
])
def test_dense_curves_have_no_gaps_in_their_rounding(edge_pair, n, name, shapes, rule, gaps):
    found = findings([(L1, s) for s in shapes(n)], rule, edge_pair)
    assert len(found) == len(gaps), (name, [(v.geometry_kind, v.actual_dbu) for v in found])
    # An area finding reports no single distance; one that does measures its gap.
    for v, gap in zip(found, gaps):
        assert v.geometry_kind == "area" or round(v.actual_dbu) == gap, (name, v.geometry_kind, v.actual_dbu)


def dense_disc(cx, radius, n):
    return [(cx + round(radius * math.cos(2 * math.pi * k / n)), round(radius * math.sin(2 * math.pi * k / n)))
            for k in range(n)]


# Two discs of 100,000 vertices 10^5 apart under a same-layer rule of 2 * 10^5: their outlines are
# measured against each other, and the closing that looks for gaps inside each disc, which finds
# only the dents its rounding leaves, used to give up on folding the discs' edges back (the rule
# is far wider than an edge is long) and refuse the rule.
@pytest.mark.parametrize("rule", [DrcRule.min_spacing_intra("X", L1, 200_000), DrcRule.min_notch("X", L1, 200_000)])
def test_dense_discs_are_measured_not_refused(rule):
    discs = [(L1, Shape.polygon(dense_disc(cx, 10**6, 100_000))) for cx in (0, 2 * 10**6 + 10**5)]
    found = findings(discs, rule, edge_pair=False)
    if rule.kind_name == "MinSpacing":
        assert [(v.geometry_kind, round(v.actual_dbu)) for v in found] == [("line", 100_000)]
    else:
        assert found == []
