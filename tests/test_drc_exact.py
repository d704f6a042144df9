"""DRC measures drawn geometry exactly: a vertex or edge given in integers is measured where it
is, a slanted edge gets no allowance unless a path's outline was rounded onto the grid there, a
corner-to-corner gap a fraction under the rule is found however short its ribbon, and a
polygon-mode width finding covers only material narrower than the rule. KLayout's default checks
on the same polygons are the reference where they apply."""

import math
import random

import pytest

from zor_pux._core import Cell, DrcRule, EndStyle, LayerId, Shape, Technology, run_drc

kdb = pytest.importorskip("klayout.db")

L1 = LayerId(1)
MODES = pytest.mark.parametrize("edge_pair", [True, False], ids=["edge-pair mode", "polygon mode"])


def findings(shapes, rule, edge_pair):
    cell = Cell("c")
    for shape in shapes:
        cell.add_shape(L1, shape, check=False)
    tech = Technology()
    tech.add_rule(rule)
    return [v for v in run_drc(cell, tech, use_edge_pair=edge_pair) if v.rule_name == rule.name]


def klayout_region(shapes):
    region = kdb.Region()
    for shape in shapes:
        for p in shape.to_polygons():
            region.insert(kdb.Polygon([kdb.Point(v.x, v.y) for v in p.vertices]))
    return region


def klayout_flags(shapes, kind, d):
    region = klayout_region(shapes)
    pairs = region.width_check(d) if kind == "width" else region.space_check(d)
    return not pairs.is_empty()


def rule(kind, d):
    return DrcRule.min_width("R", L1, d) if kind == "width" else DrcRule.min_spacing_intra("R", L1, d)


DIAMOND = [(0, -200), (200, 0), (0, 200), (-200, 0)]


def strip(offset, across=71):
    """A 45° strip with square ends whose lower right edge runs on x - y = offset, 2 * across / √2
    wide (100.41 by default)."""
    return Shape.polygon([(offset, 0), (offset + 1000, 1000), (offset + 1000 - across, 1000 + across),
                          (offset - across, across)])


# name, shapes, rule kind, threshold, whether it breaks the rule (as drawn)
CASES = [
    ("diamond apex 99 under a rectangle", [Shape.polygon(DIAMOND), Shape.rect(-300, 299, 300, 600)], "space", 100,
     True),
    ("diamond apex 100 under a rectangle", [Shape.polygon(DIAMOND), Shape.rect(-300, 300, 300, 600)], "space", 100,
     False),
    ("45° wire drawn 98 wide", [Shape.path([(0, 0), (1000, 1000)], 98, EndStyle.Butt)], "width", 100, True),
    ("45° wire drawn 99 wide", [Shape.path([(0, 0), (1000, 1000)], 99, EndStyle.Square)], "width", 100, True),
    ("axis wire drawn 41 wide under 42", [Shape.path([(0, 0), (1000, 0)], 41, EndStyle.Butt)], "width", 42, True),
    ("45° strips 98.99 apart", [strip(0), strip(140 + 142)], "space", 100, True),
    ("45° strips 100.41 apart", [strip(0), strip(142 + 142)], "space", 100, False),
    ("45° strip 98.99 wide", [strip(0, 70)], "width", 100, True),
    ("45° strip 100.41 wide", [strip(0)], "width", 100, False),
    ("octagons whose chamfers are 98.99 apart",
     [Shape.polygon([(100, 0), (300, 0), (400, 100), (400, 300), (300, 400), (100, 400), (0, 300), (0, 100)]),
      Shape.polygon([(470, 370), (670, 370), (770, 470), (770, 670), (670, 770), (470, 770), (370, 670),
                     (370, 470)])], "space", 100, True),
    ("corner to corner 99.70 apart", [Shape.rect(-500, -500, 0, 0), Shape.rect(70, 71, 570, 571)], "space", 100, True),
    ("corner to corner 100.00 apart", [Shape.rect(-500, -500, 0, 0), Shape.rect(60, 80, 560, 580)], "space", 100,
     False),
]


@MODES
@pytest.mark.parametrize("name, shapes, kind, d, breaks", CASES, ids=[c[0] for c in CASES])
def test_distance_under_the_rule_as_drawn_is_a_finding(edge_pair, name, shapes, kind, d, breaks):
    assert bool(findings(shapes, rule(kind, d), edge_pair)) == breaks
    # KLayout measures the polygons as the grid holds them; a path's outline rounds there.
    if not any(s.is_path() for s in shapes):
        assert klayout_flags(shapes, kind, d) == breaks


def ring_offsets(d):
    """Integer offsets (dx, dy), both at least 1, whose length lies within 2 of d."""
    return [(dx, dy) for dx in range(1, d + 3) for dy in range(1, d + 3) if (d - 2) ** 2 <= dx * dx + dy * dy < (d + 2) ** 2]


@MODES
@pytest.mark.parametrize("d", [37, 100, 250])
def test_corner_gaps_within_two_of_the_rule_agree_with_klayout(edge_pair, d):
    """Two squares corner to corner, one for every integer offset whose gap lies within 2 of the
    rule: a gap under the rule is a finding however short the ribbon across it, one at or above it
    is none."""
    offsets = ring_offsets(d)
    pitch = 4 * d + 2000
    shapes = []
    for i, (dx, dy) in enumerate(offsets):
        x = i * pitch
        shapes += [Shape.rect(x - 500, -500, x, 0), Shape.rect(x + dx, dy, x + dx + 500, dy + 500)]
    found = set()
    for v in findings(shapes, rule("space", d), edge_pair):
        g = v.geometry
        xs = [g[0]] if v.geometry_kind == "point" else [p[0] for p in g]
        found.add(round(sum(xs) / len(xs) / pitch))
    theirs = set()
    for pair in klayout_region(shapes).space_check(d).each():
        theirs.add(round(pair.first.p1.x / pitch))
    under = {i for i, (dx, dy) in enumerate(offsets) if dx * dx + dy * dy < d * d}
    assert theirs == under
    assert found == under, ([offsets[i] for i in sorted(under - found)], [offsets[i] for i in sorted(found - under)])


PENTAGON = [(0, 0), (1000, 0), (1000, 20), (500, 200), (0, 20)]


def covers(points, p):
    x, y = p
    inside = False
    for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1]):
        if (y0 > y) != (y1 > y) and x < x0 + (y - y0) * (x1 - x0) / (y1 - y0):
            inside = not inside
    return inside


@MODES
def test_taper_narrow_at_its_ends_is_flagged_at_its_ends_only(edge_pair):
    """The pentagon is under 60 tall only within about 111 of either end (KLayout flags x < 122 and
    x > 878); its middle, up to 200 tall, is no finding."""
    found = findings([Shape.polygon(PENTAGON)], rule("width", 60), edge_pair)
    markers = [v.geometry for v in found]
    assert any(covers(m, (30, 10)) for m in markers) and any(covers(m, (970, 10)) for m in markers)
    for m in markers:
        assert max(x for x, _ in m) < 125 or min(x for x, _ in m) > 875, m
    region = kdb.Region(kdb.Polygon([kdb.Point(x, y) for x, y in PENTAGON]))
    theirs = [pair.bbox() for pair in region.width_check(60).each()]
    assert len(theirs) == 2 and all(b.right < 125 or b.left > 875 for b in theirs)


@MODES
def test_wires_drawn_overlapping_whose_outlines_leave_a_slit_show_the_slit_as_a_gap(edge_pair):
    """Two 45° wires 120 wide whose centre lines are 119.50 apart overlap by half a unit as drawn,
    but their outlines round apart and leave a slit of 0.71 between them, which the written layout
    holds. The slit is a gap, as KLayout sees it: no width finding, and a spacing finding on it.
    Measuring both edges where drawn had turned the slit inside out into a half-unit width."""
    wires = [Shape.path([(0, 0), (1000, 1000), (2000, 1000)], 120, EndStyle.Butt),
             Shape.path([(141, -28), (1141, 972), (2141, 972)], 120, EndStyle.Butt)]
    assert klayout_flags(wires, "space", 100) and not klayout_flags(wires, "width", 100)
    assert findings(wires, rule("width", 100), edge_pair) == []
    gaps = findings(wires, rule("space", 100), edge_pair)
    assert gaps and all(v.actual_dbu < 1 for v in gaps)
    # The slit runs between the outlines' edges on x - y = 84 and x - y = 85.
    for v in gaps:
        points = [v.geometry[0]] if v.geometry_kind == "point" else v.geometry
        assert all(84 <= x - y <= 85 for x, y in points), v.geometry


@MODES
def test_lone_bent_wires_as_wide_as_drawn_have_no_width_finding(edge_pair):
    """Wires 120 wide under a width of 100, each a 45° run then a horizontal one, far apart. Where
    the corner filler's slanted edge runs on the line of the wire's own edge, the corner of the
    drawn outline was taken where two all but parallel lines meet, which rounding could put a unit
    off the wire's edge: the butt end then looked a sharp corner, a width of 0 (the wire at
    (550953, 27144), and one in a few hundred others)."""
    rng = random.Random(3)
    wires = [(550953, 27144)] + [((i % 20) * 10**7 + rng.randrange(10**6), (i // 20 + 1) * 10**7 + rng.randrange(10**6))
                                 for i in range(400)]
    shapes = [Shape.path([(x, y), (x + 1000, y + 1000), (x + 2000, y + 1000)], 120, EndStyle.Butt) for x, y in wires]
    assert [v.geometry for v in findings(shapes, rule("width", 100), edge_pair)] == []


def test_a_spike_one_unit_long_is_a_width_finding():
    """A 45° spike one unit long on a wide polygon, as legalization once left one beside a pad: its
    two edges close to nothing at the tip, and the ribbon across them has exactly one unit of area,
    which the edge-pair check let go as too small to be a finding. KLayout flags the tip. (Polygon
    mode still counts only pieces of more than a unit of area.)"""
    spike = [(-300, 400), (-300, 300), (0, 0), (-1, -1), (1, -1), (1, -300), (300, -300), (300, 400)]
    shapes = [Shape.polygon(spike)]
    assert klayout_flags(shapes, "width", 100)
    found = findings(shapes, rule("width", 100), True)
    assert len(found) == 1
    assert all(abs(x) <= 2 and abs(y + 1) <= 1 for x, y in found[0].geometry), found[0].geometry
