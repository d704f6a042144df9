"""Cross-check against KLayout: on random layouts the merged shapes our width and spacing checks
flag are exactly the ones KLayout's `Region.width_check` and `Region.space_check` flag with the
same threshold (Euclidean metric, 90° angle limit, single-threaded).

A "shape" here is one region of the merged layer (KLayout's `Region.merged()`); a check flags a
region when one of its markers touches it. Markers are widened by 1 DBU on both sides before the
touch test, because our area markers are float outlines that may sit a fraction of a DBU inside the
region's edge. Axis-parallel marker edges then never reach a neighbour (every coordinate is on a
10 DBU grid); a slanted one can pass within 1 DBU of a third region, which none of the seeds below
does. (On a 10 DBU grid the crossings of 45° edges fall on whole DBU; on a 5 DBU grid they fall on
half DBU, which we and KLayout round differently.)

Intended differences:
- shielding: our edge-pair sweep measures any two facing edges, also across a third feature in
  between; KLayout runs with `shielded=False`, its mode without shielding.
- slivers: a facing pair whose ribbon has an area of 1 DBU² or less (two vertices 249.9 DBU apart
  under a 250 rule) is dropped by our sweep; KLayout's pairs whose quadrilateral is that small are
  left out of the comparison.
- pieces that touch only at a corner: our union keeps them as two regions and the spacing check
  marks the touching corner (a diamond marker); KLayout merges them into one polygon pinched at
  that point, measures width across the pinch and ignores the zero-distance contact in its space
  check. Such pinched regions are left out of the comparison.
"""

import random

import pytest

from zor_pux import DrcRule, Instance, LayerId, Library, Orientation, Shape, Technology, run_drc

kdb = pytest.importorskip("klayout.db")

L = LayerId(1)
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


def random_layout(seed, n_rects=120, n_polys=30, n_instances=12, span=8000):
    rng = random.Random(seed)
    lib = Library(f"x{seed}")
    child = lib.create_cell("child")
    for _ in range(3):
        lib.add_shape_to_cell(child, L, Shape.polygon(ell(rng, snap(rng.randint(0, 600)), snap(rng.randint(0, 600)))))
    lib.add_shape_to_cell(child, L, Shape.rect(0, -200, 60, -20))
    top = lib.create_cell("top")
    for _ in range(n_rects):
        x, y = snap(rng.randint(0, span)), snap(rng.randint(0, span))
        w, h = snap(rng.randint(10, 700)), snap(rng.randint(10, 700))
        if rng.random() < 0.2:  # reversed corners are normalised
            lib.add_shape_to_cell(top, L, Shape.rect(x + w, y + h, x, y))
        else:
            lib.add_shape_to_cell(top, L, Shape.rect(x, y, x + w, y + h))
    for _ in range(n_polys):
        pts = octagon(rng, snap(rng.randint(0, span)), snap(rng.randint(0, span)))
        if rng.random() < 0.5:
            pts.reverse()  # clockwise rings are material too
        lib.add_shape_to_cell(top, L, Shape.polygon(pts))
    for i in range(n_instances):
        x, y = snap(rng.randint(0, span)), snap(rng.randint(0, span))
        lib.add_instance_to_cell(top, child, Instance(f"i{i}", child, x, y, rng.choice(ORIENTS)))
    return lib.flatten(top)


def polygons_of(cell):
    out = []
    for shape in cell.get_shapes_on_layer(L):
        for p in shape.to_polygons():
            out.append([(v.x, v.y) for v in p.vertices])
    return out


def pinched(merged):
    """Merged regions that touch themselves at a point (KLayout keeps corner-touching pieces as one
    polygon that passes twice through the touching vertex)."""
    out = []
    for i, poly in enumerate(merged):
        pts = list(poly.each_point_hull())
        for h in range(poly.holes()):
            pts.extend(poly.each_point_hole(h))
        if len(pts) != len(set(pts)):
            out.append(i)
    return out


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


def klayout_flags(polys, width, space):
    region = kdb.Region()
    for p in polys:
        region.insert(kdb.Polygon([kdb.Point(x, y) for x, y in p]))
    merged = list(region.merged().each())
    w = region.width_check(width, shielded=False)
    s = region.space_check(space, shielded=False)
    return merged, flagged(merged, above_one_dbu2(w)), flagged(merged, above_one_dbu2(s))


def above_one_dbu2(edge_pairs):
    """The pairs whose quadrilateral exceeds 1 DBU², widened by 1 DBU, as a Region."""
    kept = kdb.EdgePairs()
    for ep in edge_pairs.each():
        if ep.polygon(0).area2() > 2:
            kept.insert(ep)
    return kept.polygons(1)


@pytest.mark.parametrize("seed", range(10))
@pytest.mark.parametrize("width,space", [(100, 120), (250, 60), (400, 300)])
def test_flagged_shapes_match_klayout(seed, width, space):
    cell = random_layout(seed)
    polys = polygons_of(cell)
    tech = Technology()
    tech.add_rule(DrcRule.min_width("W", L, width))
    tech.add_rule(DrcRule.min_spacing_intra("S", L, space))
    result = run_drc(cell, tech)
    merged, k_width, k_space = klayout_flags(polys, width, space)
    skip = set(pinched(merged))
    ours_width = flagged(merged, our_markers([v for v in result if v.rule_name == "W"])) - skip
    ours_space = flagged(merged, our_markers([v for v in result if v.rule_name == "S"])) - skip
    k_width, k_space = k_width - skip, k_space - skip
    assert k_width and k_space  # the layouts do exercise both checks
    assert ours_width == k_width, (sorted(ours_width - k_width), sorted(k_width - ours_width))
    assert ours_space == k_space, (sorted(ours_space - k_space), sorted(k_space - ours_space))
