"""Polygon spacing measured between the shapes as drawn, against an exact distance oracle.

The oracle works in fractions: two shapes (each a list of rings, holes clockwise, read with
non-zero winding) are at distance 0 when their outlines meet or one holds a vertex of the other, else at
the smallest distance between an edge of one and an edge of the other.
"""

import math
from fractions import Fraction

import pytest

from zor_pux._core import Cell, DrcRule, EndStyle, LayerId, Shape, Technology, run_drc

A, B = LayerId(2), LayerId(1)


# --- the oracle -------------------------------------------------------------------------------


def _cross(o, a, b):
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0])


def _on_segment(p, a, b):
    return (_cross(a, b, p) == 0 and min(a[0], b[0]) <= p[0] <= max(a[0], b[0])
            and min(a[1], b[1]) <= p[1] <= max(a[1], b[1]))


def _segments_meet(a0, a1, b0, b1):
    d1, d2 = _cross(b0, b1, a0), _cross(b0, b1, a1)
    d3, d4 = _cross(a0, a1, b0), _cross(a0, a1, b1)
    if ((d1 > 0) != (d2 > 0)) and d1 != 0 and d2 != 0 and ((d3 > 0) != (d4 > 0)) and d3 != 0 and d4 != 0:
        return True
    return (_on_segment(a0, b0, b1) or _on_segment(a1, b0, b1) or _on_segment(b0, a0, a1)
            or _on_segment(b1, a0, a1))


def _point_segment_d2(p, a, b):
    dx, dy = b[0] - a[0], b[1] - a[1]
    dd = dx * dx + dy * dy
    t = Fraction(0) if dd == 0 else min(Fraction(1), max(Fraction(0), Fraction((p[0] - a[0]) * dx + (p[1] - a[1]) * dy, dd)))
    cx, cy = a[0] + t * dx - p[0], a[1] + t * dy - p[1]
    return cx * cx + cy * cy


def _edges(rings):
    for r in rings:
        for i in range(len(r)):
            yield r[i], r[(i + 1) % len(r)]


def _winding(p, ring):
    w = 0
    for a, b in zip(ring, ring[1:] + ring[:1]):
        if a[1] <= p[1] < b[1] and _cross(a, b, p) > 0:
            w += 1
        elif b[1] <= p[1] < a[1] and _cross(a, b, p) < 0:
            w -= 1
    return w


def _inside(p, rings):
    return sum(_winding(p, r) for r in rings) != 0


def exact_distance_squared(rings_a, rings_b):
    """The squared distance between two shapes (0 when they touch or overlap), as a Fraction."""
    edges_a, edges_b = list(_edges(rings_a)), list(_edges(rings_b))
    if any(_segments_meet(a0, a1, b0, b1) for a0, a1 in edges_a for b0, b1 in edges_b):
        return Fraction(0)
    if any(_inside(r[0], rings_a) for r in rings_b) or any(_inside(r[0], rings_b) for r in rings_a):
        return Fraction(0)
    best = None
    for a0, a1 in edges_a:
        for b0, b1 in edges_b:
            for d2 in (_point_segment_d2(a0, b0, b1), _point_segment_d2(a1, b0, b1),
                       _point_segment_d2(b0, a0, a1), _point_segment_d2(b1, a0, a1)):
                best = d2 if best is None or d2 < best else best
    return best


def distance_to_outline(p, rings):
    return math.sqrt(min(_point_segment_d2(p, a, b) for a, b in _edges(rings)))


def test_oracle_on_known_pairs():
    sq = [[(0, 0), (10, 0), (10, 10), (0, 10)]]
    assert exact_distance_squared(sq, [[(13, 14), (20, 14), (20, 20), (13, 20)]]) == 25
    assert exact_distance_squared(sq, [[(2, 2), (3, 2), (3, 3), (2, 3)]]) == 0
    assert exact_distance_squared(sq, [[(10, 10), (20, 10), (20, 20)]]) == 0


# --- the shapes -------------------------------------------------------------------------------

L_SHAPE = [(1220, 100), (1470, 100), (1470, 140), (1350, 140), (1350, 480), (1220, 480)]
U_SHAPE = [(0, 0), (1000, 0), (1000, 1000), (900, 1000), (900, 100), (100, 100), (100, 1000), (0, 1000)]
# A square frame: the outer ring, then along a slit into the hole and round it clockwise.
RING = [(0, 0), (1000, 0), (1000, 1000), (0, 1000), (0, 500), (200, 500), (200, 800), (800, 800),
        (800, 200), (200, 200), (200, 500), (0, 500)]
RING_AS_RINGS = [[(0, 0), (1000, 0), (1000, 1000), (0, 1000)], [(200, 200), (200, 800), (800, 800), (800, 200)]]
BENT = [(0, 0), (1000, 0), (1000, 1000)]  # a wire 100 wide: pieces x 0..1000 / y -50..50, x 950..1050 / y 0..1000
BENT_AS_RINGS = [[(0, -50), (1000, -50), (1000, 50), (0, 50)], [(950, 0), (1050, 0), (1050, 1000), (950, 1000)],
                 [(950, -50), (1050, -50), (1050, 50), (950, 50)]]


def rect(x1, y1, x2, y2):
    return (Shape.rect(x1, y1, x2, y2), [[(x1, y1), (x2, y1), (x2, y2), (x1, y2)]])


def poly(points, rings=None):
    return (Shape.polygon(points), rings or [points])


def bent_path():
    return (Shape.path(BENT, 100, EndStyle.Butt), BENT_AS_RINGS)


# (name, first shape, second shape, rule): the first shape is measured from.
PAIRS = [
    ("L beside a rectangle, rule below the gap", poly(L_SHAPE), rect(1470, 300, 1720, 600), 75),
    ("L beside a rectangle, rule above the gap", poly(L_SHAPE), rect(1470, 300, 1720, 600), 121),
    ("square deep in the pocket of a U", poly(U_SHAPE), rect(480, 480, 520, 520), 300),
    ("square deep in the pocket of a U, wide rule", poly(U_SHAPE), rect(480, 480, 520, 520), 400),
    ("square near the floor of a U pocket", poly(U_SHAPE), rect(400, 150, 600, 300), 60),
    ("square in the hole of a ring", poly(RING, RING_AS_RINGS), rect(450, 450, 550, 550), 200),
    ("square in the hole of a ring, wide rule", poly(RING, RING_AS_RINGS), rect(450, 450, 550, 550), 300),
    ("square off a corner of the hole", poly(RING, RING_AS_RINGS), rect(230, 230, 260, 260), 50),
    ("bent wire, square in the inner corner", bent_path(), rect(700, 200, 850, 350), 120),
    ("bent wire, square in the inner corner, small rule", bent_path(), rect(700, 200, 850, 350), 90),
    ("bent wire, square off the outer corner", bent_path(), rect(1100, -200, 1200, -100), 80),
    ("two Ls hooked into each other", poly([(0, 0), (600, 0), (600, 100), (100, 100), (100, 600), (0, 600)]),
     poly([(200, 200), (700, 200), (700, 700), (600, 700), (600, 300), (200, 300)]), 150),
    ("square overlapping the arm of a U", poly(U_SHAPE), rect(850, 500, 950, 600), 50),
    ("bent wire crossing a bar", bent_path(), rect(900, 400, 1200, 450), 50),
]


def measured(first, second, threshold, inter, use_edge_pair):
    cell = Cell("pair")
    if inter:
        cell.add_shape(A, first[0], check=False)
        cell.add_shape(B, second[0], check=False)
        rule = DrcRule.min_spacing_inter("X", A, B, threshold)
    else:
        cell.add_shape(A, first[0], check=False)
        cell.add_shape(A, second[0], check=False)
        rule = DrcRule.min_spacing_intra("S", A, threshold)
    tech = Technology()
    tech.add_rule(rule)
    return [v for v in run_drc(cell, tech, use_edge_pair=use_edge_pair) if v.rule_name == rule.name
            and v.geometry_kind != "area"]


def assert_matches_oracle(found, first, second, threshold, ordered=True):
    d = math.sqrt(exact_distance_squared(first[1], second[1]))
    if d >= threshold:
        assert found == []
        return
    assert len(found) == 1, [v.message for v in found]
    v = found[0]
    if d == 0:
        assert (v.geometry_kind, v.actual_dbu) == ("point", 0.0)
        return
    assert v.geometry_kind == "line"
    assert v.actual_dbu == pytest.approx(d, abs=1e-6)
    assert v.deficit_dbu == pytest.approx(threshold - d, abs=1e-6)
    start, end = v.geometry
    # Each end lies on its own shape, to within the rounding of the marker to whole units (the
    # regions of one layer come out of their union in no particular order).
    ends = [(start, end)] if ordered else [(start, end), (end, start)]
    assert any(distance_to_outline(p, first[1]) <= 0.75 and distance_to_outline(q, second[1]) <= 0.75
               for p, q in ends)
    assert math.dist(start, end) == pytest.approx(d, abs=1.5)


@pytest.mark.parametrize("use_edge_pair", [True, False], ids=["edge-pair mode", "polygon mode"])
@pytest.mark.parametrize("name, first, second, threshold", PAIRS, ids=[p[0] for p in PAIRS])
def test_inter_layer_spacing_is_the_distance_between_the_shapes(name, first, second, threshold, use_edge_pair):
    assert_matches_oracle(measured(first, second, threshold, True, use_edge_pair), first, second, threshold)


# Same layer, polygon mode: shapes that overlap merge into one region and have no spacing.
SEPARATE = [p for p in PAIRS if exact_distance_squared(p[1][1], p[2][1]) > 0]


@pytest.mark.parametrize("name, first, second, threshold", SEPARATE, ids=[p[0] for p in SEPARATE])
def test_same_layer_polygon_spacing_is_the_distance_between_the_regions(name, first, second, threshold):
    assert_matches_oracle(measured(first, second, threshold, False, False), first, second, threshold, ordered=False)


def test_the_l_beside_a_rectangle_reads_120_between_the_facing_edges():
    for use_edge_pair in (True, False):
        (v,) = measured(poly(L_SHAPE), rect(1470, 300, 1720, 600), 121, True, use_edge_pair)
        assert v.actual_dbu == pytest.approx(120.0)
        assert v.message == "spacing 120.00 DBU between layer L2:0 and layer L1:0 (min 121)"
        (x1, _), (x2, _) = v.geometry
        assert (x1, x2) == (1350, 1470)


def test_a_region_in_the_hole_of_another_is_measured_to_the_hole_not_its_own_holes():
    # A frame inside the hole of a bigger frame: each region's own hole is never a neighbour.
    outer = poly(RING, RING_AS_RINGS)
    inner_ring = [(300, 300), (700, 300), (700, 700), (300, 700), (300, 500), (350, 500), (350, 650), (650, 650),
                  (650, 350), (350, 350), (350, 500), (300, 500)]
    inner = poly(inner_ring, [[(300, 300), (700, 300), (700, 700), (300, 700)],
                              [(350, 350), (350, 650), (650, 650), (650, 350)]])
    found = measured(outer, inner, 120, False, False)
    assert [round(v.actual_dbu, 6) for v in found] == [100.0]
