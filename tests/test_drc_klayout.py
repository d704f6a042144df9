"""Cross-check against KLayout's default checks: on random layouts the merged shapes our width,
spacing, notch and enclosure checks flag are exactly the ones KLayout's `Region.width_check`,
`space_check`, `notch_check` and `enclosing_check` flag with the same threshold, in their default
form (Euclidean metric, 90° angle limit, shielded pairs; single-threaded).

A "shape" here is one region of the merged layer (KLayout's `Region.merged()`; for enclosure, of
the inner layer); a check flags a region when one of its markers touches it. Markers are widened by
1 DBU on both sides before the touch test, because our area markers are float outlines that may sit
a fraction of a DBU inside the region's edge. Axis-parallel marker edges then never reach a
neighbour (every coordinate is on a 10 DBU grid); a slanted one can pass within 1 DBU of a third
region, which none of the seeds below does. (On a 10 DBU grid the crossings of 45° edges fall on
whole DBU; on a 5 DBU grid they fall on half DBU, which we and KLayout round differently.)

The layouts keep clear of three things that the two tools define differently on purpose, so that
they need no exception:
- shapes that touch only at a point: our union keeps them as two regions and the spacing check
  marks the point; KLayout merges them into one polygon pinched there. Shapes are taken out until
  no merged region is pinched.
- inner shapes that leave the outer layer: KLayout's enclosing check leaves them to a separate
  inside check, ours reports what lies outside.
- inner shapes near each other: KLayout's shielded pairs take another inner shape between an inner
  edge and the outer edge it faces as a shield, where the outer layer is what encloses.

Octilinear layouts on a 1 DBU grid put distances right at the rule: pairs of convex octagons whose
gap, and 45° and axis-parallel strips whose width, lies 1 to 2 DBU under the threshold or up to 2
over it, each compared region by region like the rest. Integer geometry is measured exactly, so a
slanted edge 1 to 2 DBU under the rule is a finding for both tools. (KLayout rounds the distance
from a point to an edge's line to a whole DBU, so a gap less than 1 under the rule is a finding of
ours that it may round up to the rule; the layouts leave such gaps out.)

The one difference the comparison names: our enclosure shrinks the outer layer with mitred
corners, so at a concave corner of the outer layer the kite between the corner and the mitre is
not enclosed, where KLayout measures the distance to the corner point.
"""

import math
import random

import pytest
from conftest import turned

from zor_pux import DrcRule, Instance, LayerId, Library, Orientation, Shape, Technology, run_drc

kdb = pytest.importorskip("klayout.db")

L, V = LayerId(1), LayerId(2)
GRID = 10
ORIENTS = [Orientation.R0, Orientation.R90, Orientation.R180, Orientation.R270, Orientation.MX,
           Orientation.MX90, Orientation.MX180, Orientation.MX270]


def snap(v):
    return GRID * round(v / GRID)


def octagon(rng, x, y):
    """A convex polygon with 45° chamfers; some chamfers may be missing."""
    w, h = snap(rng.randint(40, 600)), snap(rng.randint(40, 600))
    c = snap(rng.randint(0, min(w, h) // 2 - 5)) if min(w, h) > 20 else 0
    pts = [(x + c, y), (x + w - c, y), (x + w, y + c), (x + w, y + h - c), (x + w - c, y + h),
           (x + c, y + h), (x, y + h - c), (x, y + c)]
    out = []
    for p in pts:
        if not out or out[-1] != p:
            out.append(p)
    if out[0] == out[-1]:
        out.pop()
    return out


def ell(rng, x, y):
    """An L-shaped polygon with one 45° corner cut, arms 20..300 thick."""
    a, b = snap(rng.randint(200, 900)), snap(rng.randint(200, 900))
    t1, t2 = snap(rng.randint(20, 150)), snap(rng.randint(20, 150))
    cut = snap(rng.randint(5, 15))
    return [(x, y), (x + a, y), (x + a, y + t1), (x + t2 + cut, y + t1), (x + t2, y + t1 + cut),
            (x + t2, y + b), (x, y + b)]


def hook(rng, x, y):
    """Bars some 200 thick round a slot, with a tongue whose inner edge faces the bar's end across
    the slot: wide everywhere, though two of its edges face each other across the gap."""
    gx, gy = snap(rng.randint(0, 60)), snap(rng.randint(60, 100))
    pts = [(-600, -180), (1200, -180), (1200, 300), (0, 300), (0, 0), (-420, 0), (-420, 300 + gy), (gx, 300 + gy),
           (gx, 600), (-600, 600)]
    return [(x + px, y + py) for px, py in pts]


def zig(rng, x, y):
    """A wire that steps up at 45°: its inner corners face each other through its own metal."""
    a, b, h = snap(rng.randint(100, 300)), snap(rng.randint(100, 300)), snap(rng.randint(40, 200))
    t, s = snap(rng.randint(20, 80)), snap(rng.randint(0, 30))
    pts = [(0, 0), (a, 0), (a + h, h), (a + h + b, h), (a + h + b, h + t), (a + h - s, h + t), (a - s, t), (0, t)]
    return [(x + px, y + py) for px, py in pts]


def guard_ring(rng, x, y):
    """A frame 100..300 wide round a square hole, with a pad in the middle of the hole: four
    rectangles and the pad."""
    hole, w = snap(rng.randint(300, 700)), snap(rng.randint(100, 300))
    pad = snap(rng.randint(100, hole - 160))
    o = w + (hole - pad) // 2
    def box(x0, y0, x1, y1):
        return [(x + x0, y + y0), (x + x1, y + y0), (x + x1, y + y1), (x + x0, y + y1)]
    return [box(0, 0, 2 * w + hole, w), box(0, w + hole, 2 * w + hole, 2 * w + hole), box(0, 0, w, 2 * w + hole),
            box(w + hole, 0, 2 * w + hole, 2 * w + hole), box(snap(o), snap(o), snap(o) + pad, snap(o) + pad)]


def random_polygons(seed, n_rects=40, n_polys=15, n_instances=6, span=8000):
    """Rectangles, chamfered octagons, guard rings with a pad in their hole, hooks, steps and
    instances of a cell of Ls, a hook and a step in all eight orientations, flattened: the polygons
    of one layer, sparse enough that many merged regions break no rule."""
    rng = random.Random(seed)
    lib = Library(f"x{seed}")
    child = lib.create_cell("child")
    for _ in range(3):
        lib.add_shape_to_cell(child, L, Shape.polygon(ell(rng, snap(rng.randint(0, 600)), snap(rng.randint(0, 600)))))
    lib.add_shape_to_cell(child, L, Shape.rect(0, -200, 60, -20))
    lib.add_shape_to_cell(child, L, Shape.polygon(hook(rng, 1800, 0)))
    lib.add_shape_to_cell(child, L, Shape.polygon(zig(rng, 0, -900)))
    top = lib.create_cell("top")
    for _ in range(n_rects):
        x, y = snap(rng.randint(0, span)), snap(rng.randint(0, span))
        w, h = snap(rng.randint(10, 700)), snap(rng.randint(10, 700))
        if rng.random() < 0.2:  # reversed corners are normalised
            lib.add_shape_to_cell(top, L, Shape.rect(x + w, y + h, x, y))
        else:
            lib.add_shape_to_cell(top, L, Shape.rect(x, y, x + w, y + h))
    for _ in range(3):
        for pts in guard_ring(rng, snap(rng.randint(0, span)), snap(rng.randint(0, span))):
            lib.add_shape_to_cell(top, L, Shape.polygon(pts))
    for make in [hook] * 3 + [zig] * 6:
        lib.add_shape_to_cell(top, L, Shape.polygon(make(rng, snap(rng.randint(0, span)), snap(rng.randint(0, span)))))
    for _ in range(n_polys):
        pts = octagon(rng, snap(rng.randint(0, span)), snap(rng.randint(0, span)))
        if rng.random() < 0.5:
            pts.reverse()  # clockwise rings are material too
        lib.add_shape_to_cell(top, L, Shape.polygon(pts))
    for i in range(n_instances):
        x, y = snap(rng.randint(0, span)), snap(rng.randint(0, span))
        lib.add_instance_to_cell(top, child, Instance(f"i{i}", child, x, y, rng.choice(ORIENTS)))
    flat = lib.flatten(top)
    return [[(v.x, v.y) for v in p.vertices] for shape in flat.get_shapes_on_layer(L) for p in shape.to_polygons()]


def k_polygon(points):
    return kdb.Polygon([kdb.Point(x, y) for x, y in points])


def k_region(polys):
    region = kdb.Region()
    for p in polys:
        region.insert(k_polygon(p))
    return region


def pinch_points(merged):
    """The points where a merged polygon passes twice (shapes touching at a point)."""
    out = []
    for poly in merged:
        pts = list(poly.each_point_hull())
        for h in range(poly.holes()):
            pts.extend(poly.each_point_hole(h))
        seen = set()
        for p in pts:
            if (p.x, p.y) in seen:
                out.append(p)
            seen.add((p.x, p.y))
    return out


def without_pinches(polys):
    """The polygons less those through a point where the merged layer touches itself."""
    while True:
        points = pinch_points(list(k_region(polys).merged().each()))
        if not points:
            return polys
        near = kdb.Region()
        for p in points:
            near.insert(kdb.Box(p.x - 1, p.y - 1, p.x + 1, p.y + 1))
        polys = [p for p in polys if kdb.Region(k_polygon(p)).interacting(near).is_empty()]


def flagged(merged, markers):
    """Indices of the merged regions that a marker (a Region) touches."""
    hit = set()
    for i, poly in enumerate(merged):
        if not kdb.Region(poly).interacting(markers).is_empty():
            hit.add(i)
    return hit


def our_markers(violations):
    region = kdb.Region()
    for v in violations:
        kind, g = v.geometry_kind, v.geometry
        if kind == "point":
            region.insert(kdb.Box(g[0] - 1, g[1] - 1, g[0] + 1, g[1] + 1))
        elif kind == "line":
            region.insert(kdb.Box(min(g[0][0], g[1][0]) - 1, min(g[0][1], g[1][1]) - 1,
                                  max(g[0][0], g[1][0]) + 1, max(g[0][1], g[1][1]) + 1)
                          if g[0][0] == g[1][0] or g[0][1] == g[1][1]
                          else kdb.Path([kdb.Point(*g[0]), kdb.Point(*g[1])], 2).polygon())
        else:
            pts = [kdb.DPoint(x, y) for x, y in g]
            region.insert(kdb.DPolygon(pts).to_itype(1.0))
    return region.sized(1)


def pair_markers(edge_pairs):
    """KLayout's pairs as a Region, widened by 1 DBU."""
    return edge_pairs.polygons(1)


def run_ours(polys, rules, inner=()):
    from zor_pux import Cell

    cell = Cell("c")
    for p in polys:
        cell.add_shape(L, Shape.polygon(p), check=False)
    for p in inner:
        cell.add_shape(V, Shape.polygon(p), check=False)
    tech = Technology()
    for r in rules:
        tech.add_rule(r)
    return run_drc(cell, tech)


def assert_same(ours, theirs):
    assert theirs  # the layouts do exercise the check
    assert ours == theirs, (sorted(ours - theirs), sorted(theirs - ours))


@pytest.mark.parametrize("seed", range(10))
@pytest.mark.parametrize("width,space", [(110, 120), (250, 60), (410, 70)])
def test_width_and_space_match_klayout(seed, width, space):
    polys = without_pinches(random_polygons(seed))
    result = run_ours(polys, [DrcRule.min_width("W", L, width), DrcRule.min_spacing_intra("S", L, space)])
    region = k_region(polys)
    merged = list(region.merged().each())
    assert_same(flagged(merged, our_markers([v for v in result if v.rule_name == "W"])),
                flagged(merged, pair_markers(region.width_check(width))))
    assert_same(flagged(merged, our_markers([v for v in result if v.rule_name == "S"])),
                flagged(merged, pair_markers(region.space_check(space))))


@pytest.mark.parametrize("seed", range(10))
@pytest.mark.parametrize("notch", [120, 250])
def test_notch_matches_klayout(seed, notch):
    polys = without_pinches(random_polygons(seed))
    result = run_ours(polys, [DrcRule.min_notch("N", L, notch)])
    region = k_region(polys)
    merged = list(region.merged().each())
    assert_same(flagged(merged, our_markers([v for v in result if v.rule_name == "N"])),
                flagged(merged, pair_markers(region.notch_check(notch))))


# --- octilinear geometry drawn within 2 DBU of the rule ------------------------------------------


def chamfered_box(rng, size):
    """A convex octagon on a 1 DBU grid: a box with a 45° chamfer of random size (or none) at each
    corner."""
    w, h = rng.randint(size // 2, size), rng.randint(size // 2, size)
    c0, c1, c2, c3 = (rng.choice([0, rng.randint(1, min(w, h) // 2)]) for _ in range(4))
    pts = [(c0, 0), (w - c1, 0), (w, c1), (w, h - c2), (w - c2, h), (c3, h), (0, h - c3), (0, c0)]
    out = [p for i, p in enumerate(pts) if p != pts[i - 1]]
    return out


def oriented(points, orient, x, y):
    """The points turned by `orient` quarter turns, mirrored in x from 4 on, then moved by (x, y)."""
    return [(px + x, py + y) for px, py in turned(points, orient)]


def convex_distance(a, b):
    """The distance between two convex polygons (counter-clockwise or clockwise), 0 when they meet."""
    def inside(p, poly):
        signs = {math.copysign(1, (q[0] - p0[0]) * (p[1] - p0[1]) - (q[1] - p0[1]) * (p[0] - p0[0]))
                 for p0, q in zip(poly, poly[1:] + poly[:1])
                 if (q[0] - p0[0]) * (p[1] - p0[1]) - (q[1] - p0[1]) * (p[0] - p0[0]) != 0}
        return len(signs) <= 1

    def to_segment(p, s0, s1):
        dx, dy = s1[0] - s0[0], s1[1] - s0[1]
        t = max(0.0, min(1.0, ((p[0] - s0[0]) * dx + (p[1] - s0[1]) * dy) / (dx * dx + dy * dy)))
        return math.hypot(s0[0] + t * dx - p[0], s0[1] + t * dy - p[1])

    if any(inside(p, b) for p in a) or any(inside(p, a) for p in b):
        return 0.0
    return min(min(to_segment(p, s0, s1) for p in a for s0, s1 in zip(b, b[1:] + b[:1])),
               min(to_segment(p, s0, s1) for p in b for s0, s1 in zip(a, a[1:] + a[:1])))


def near_the_rule(x, d):
    """Whether x lies 1 to 2 under d, or at d or up to 2 over it."""
    return d - 2 <= x <= d - 1 or d <= x < d + 2


def octagon_pairs(seed, d, count=60):
    """Pairs of chamfered boxes, each pair in a slot of its own, their gap 1 to 2 under d (three in
    four) or up to 2 over it: B slid along a random direction until the gap is right, then put on
    the grid."""
    rng = random.Random(seed)
    polys = []
    slot = 6 * d + 4000
    while len(polys) < 2 * count:
        a = chamfered_box(rng, rng.randint(100, 800))
        b = chamfered_box(rng, rng.randint(100, 800))
        target = d - rng.uniform(1, 2) if rng.random() < 0.75 else d + rng.uniform(0, 2)
        theta = rng.uniform(0, 2 * math.pi)
        ux, uy = math.cos(theta), math.sin(theta)
        lo, hi = 0.0, 4000.0
        for _ in range(40):
            mid = 0.5 * (lo + hi)
            moved = [(x + mid * ux, y + mid * uy) for x, y in b]
            lo, hi = (mid, hi) if convex_distance(a, moved) < target else (lo, mid)
        tx, ty = round(hi * ux), round(hi * uy)
        moved = [(x + tx, y + ty) for x, y in b]
        gap = convex_distance(a, moved)
        if not near_the_rule(gap, d):
            continue
        k = len(polys) // 2
        orient, x, y = rng.randrange(8), (k % 8) * slot, (k // 8) * slot
        polys += [oriented(a, orient, x, y), oriented(moved, orient, x, y)]
    return polys


def strips_near(seed, d, count=60):
    """Strips with square ends, each in a slot of its own: along an axis, 1 or 2 under d wide (or d
    itself), or at 45°, a√2 wide for the integers a that put that 1 to 2 under d or up to 2 over."""
    rng = random.Random(seed)
    polys = []
    slot = 4 * d + 6000
    slanted = [a for a in range(1, d + 2) if near_the_rule(a * math.sqrt(2), d)]
    for k in range(count):
        length = rng.randint(300, 3000)
        if rng.random() < 0.6:
            a = rng.choice(slanted)
            pts = [(0, 0), (length, length), (length - a, length + a), (-a, a)]
        else:
            w = rng.choice([d - 2, d - 1, d - 1, d])
            pts = [(0, 0), (length, 0), (length, w), (0, w)]
        polys.append(oriented(pts, rng.randrange(8), (k % 8) * slot, (k // 8) * slot))
    return polys


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("d", [37, 100, 150, 250])
@pytest.mark.parametrize("layout, rule, check", [
    (octagon_pairs, DrcRule.min_spacing_intra, "space_check"),
    (strips_near, DrcRule.min_width, "width_check"),
], ids=["gaps", "widths"])
def test_octilinear_geometry_drawn_near_the_rule_matches_klayout(seed, d, layout, rule, check):
    polys = layout(seed, d)
    result = run_ours(polys, [rule("R", L, d)])
    region = k_region(polys)
    merged = list(region.merged().each())
    assert len(merged) == len(polys)
    assert_same(flagged(merged, our_markers([v for v in result if v.rule_name == "R"])),
                flagged(merged, pair_markers(getattr(region, check)(d))))


# --- enclosure ---------------------------------------------------------------------------------


def vias_inside(rng, polys, n, apart=120):
    """Squares and bars of 10..80 DBU, each lying inside one of the polygons (so inside the layer),
    many of them near its edges and corners, and each `apart` from the others (KLayout's pairs
    take the edges of other inner shapes between a via and the outer edge as a shield)."""
    out = []
    taken = kdb.Region()
    shapes = [k_polygon(p) for p in polys]
    while len(out) < n:
        s = shapes[rng.randrange(len(shapes))]
        box = s.bbox()
        w, h = snap(rng.randint(10, 80)), snap(rng.randint(10, 80))
        if box.width() <= w or box.height() <= h:
            continue
        x, y = snap(rng.randint(box.left, box.right - w)), snap(rng.randint(box.bottom, box.top - h))
        via = kdb.Region(kdb.Box(x, y, x + w, y + h))
        if via.not_inside(kdb.Region(s)).is_empty() and via.sized(apart).interacting(taken).is_empty():
            out.append([(x, y), (x + w, y), (x + w, y + h), (x, y + h)])
            taken.insert(kdb.Box(x, y, x + w, y + h))
    return out


def mitre_kites(merged, d):
    """For each concave corner of the merged outer layer, the kite between the corner and the point
    where the two edges' lines, shifted d into the material, meet."""
    kites = kdb.Region()
    for poly in merged:
        rings = [([(p.x, p.y) for p in poly.each_point_hull()], True)]
        rings += [([(p.x, p.y) for p in poly.each_point_hole(h)], False) for h in range(poly.holes())]
        for pts, hull in rings:
            area = sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(pts, pts[1:] + pts[:1]))
            if (area > 0) != hull:  # material on the left: hull counter-clockwise, holes clockwise
                pts = pts[::-1]
            n = len(pts)
            for i in range(n):
                p, v, q = pts[i - 1], pts[i], pts[(i + 1) % n]
                e1, e2 = (v[0] - p[0], v[1] - p[1]), (q[0] - v[0], q[1] - v[1])
                if e1[0] * e2[1] - e1[1] * e2[0] >= 0:
                    continue
                l1, l2 = math.hypot(*e1), math.hypot(*e2)
                u1, u2 = (e1[0] / l1, e1[1] / l1), (e2[0] / l2, e2[1] / l2)
                p1 = (v[0] - d * u1[1], v[1] + d * u1[0])
                p2 = (v[0] - d * u2[1], v[1] + d * u2[0])
                den = u1[0] * u2[1] - u1[1] * u2[0]
                t = ((p2[0] - p1[0]) * u2[1] - (p2[1] - p1[1]) * u2[0]) / den
                m = (p1[0] + t * u1[0], p1[1] + t * u1[1])
                kites.insert(kdb.DPolygon([kdb.DPoint(*v), kdb.DPoint(*p2), kdb.DPoint(*m), kdb.DPoint(*p1)])
                             .to_itype(1.0))
    return kites


@pytest.mark.parametrize("seed", range(10))
@pytest.mark.parametrize("enclosure", [30, 60, 110])
def test_enclosure_matches_klayout_but_for_mitred_concave_corners(seed, enclosure):
    polys = without_pinches(random_polygons(seed))
    vias = vias_inside(random.Random(seed), polys, 150)
    result = [v for v in run_ours(polys, [DrcRule.min_enclosure("E", L, V, enclosure)], vias) if v.rule_name == "E"]
    outer, inner = k_region(polys), k_region(vias)
    merged = list(inner.merged().each())
    ours = flagged(merged, our_markers(result))
    theirs = flagged(merged, pair_markers(outer.enclosing_check(inner, enclosure)))
    assert theirs
    assert theirs <= ours, sorted(theirs - ours)
    # Where we alone find a via short of the rule, all we find lies in the kites of concave corners.
    kites = mitre_kites(list(outer.merged().each()), enclosure).sized(1)
    for i in ours - theirs:
        mine = our_markers([v for v in result if not our_markers([v]).interacting(kdb.Region(merged[i])).is_empty()])
        assert (mine.sized(-1) - kites).is_empty(), (i, merged[i])
