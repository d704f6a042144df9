"""Legalization from Python: the configuration, the three functions and their argument errors."""

import json
import math
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import zor_pux
from zor_pux import _core as core

LegalizeConfig = core.LegalizeConfig
M1 = core.LayerId(7, 0)


def rect_poly(x0, y0, x1, y1):
    return core.Polygon([(x0, y0), (x1, y0), (x1, y1), (x0, y1)])


def octilinear_on_grid(polys, grid):
    for p in polys:
        pts = [(v.x, v.y) for v in p.vertices]
        edges = list(zip(pts, pts[1:] + pts[:1]))
        for a, b in edges:
            assert a[0] % grid == 0 and a[1] % grid == 0
            dx, dy = b[0] - a[0], b[1] - a[1]
            if dx and dy and abs(dx) != abs(dy):
                assert (b, a) in edges, "a non-octilinear edge that is not a keyhole slit"


@pytest.mark.parametrize(
    "args, kwargs, needle",
    [
        ((24, 10), {}, "step_size must be grid_size * 2^n (grid_size=10), got 24 — nearest valid value is 20"),
        ((30, 10), {}, "got 30 — nearest valid value is 20"),
        ((5, 10), {}, "got 5 — nearest valid value is 10"),
        ((40, 10), {"min_width": 0}, "min_width must be greater than zero"),
        ((40, 10), {"min_notch": 0}, "min_notch must be greater than zero"),
        # The step-size check comes first.
        ((24, 10), {"min_width": 0}, "step_size must be"),
        ((24, 10), {"min_notch": 0}, "step_size must be"),
        ((16, 0), {}, "grid_size must be at least 1, got 0 (step_size=16 has no nearest valid value)"),
        ((0, 0), {}, "got 0 — nearest valid value is 0"),
    ],
)
def test_config_errors_and_precedence(args, kwargs, needle):
    with pytest.raises(ValueError) as e:
        LegalizeConfig(*args, **kwargs)
    assert needle in str(e.value)
    assert "help" not in str(e.value)


def test_config_argument_types():
    with pytest.raises(TypeError, match="step_size"):
        LegalizeConfig("8", 1)
    with pytest.raises(OverflowError):
        LegalizeConfig(2**32, 1)
    with pytest.raises(OverflowError):
        LegalizeConfig(8, 1, min_width=-1)


def test_config_is_immutable():
    cfg = LegalizeConfig(40, 10, min_width=30, outward=True, min_notch=50)
    assert (cfg.step_size, cfg.grid_size, cfg.min_width, cfg.min_notch, cfg.outward) == (40, 10, 30, 50, True)
    wider = cfg.with_step_size(80)
    assert cfg.step_size == 40
    assert (wider.step_size, wider.min_width, wider.min_notch, wider.outward) == (80, 30, 50, True)
    with pytest.raises(ValueError, match="step_size must be .* got 60 — nearest valid value is 40"):
        cfg.with_step_size(60)
    with pytest.raises(ValueError, match="min_explode_size must be .* got 0 — nearest valid value is 10"):
        cfg.with_min_explode_size(0)
    exploded = cfg.with_min_explode_size(20)
    assert exploded is not cfg and exploded.step_size == 40
    assert LegalizeConfig(10, 10).min_width is None
    assert core.legalize_polygon.__text_signature__ == "(vertices, config)"
    assert core.legalize_cell_layer.__text_signature__ == "(cell, layer_id, tech, config=None)"


def test_from_technology(capfd):
    tech = core.Technology.default()  # grid 5, M1 minimum width 250
    cfg = LegalizeConfig.from_technology(tech, M1)
    assert cfg.grid_size == 5
    assert cfg.min_width == 250
    assert cfg.step_size == 160
    err = capfd.readouterr().err
    assert err == (
        "[legalize] warning: step_size=250 is not grid_size*2^n (grid_size=5), snapped to 160. Quadtree "
        "subdivision requires sizes of the form grid_size*2^n so that repeated halving stays grid-aligned.\n"
    )
    bare = LegalizeConfig.from_technology(core.Technology(), M1)
    assert (bare.step_size, bare.grid_size, bare.min_width, bare.min_notch) == (1, 1, None, None)
    with pytest.raises(TypeError, match="layer_id"):
        LegalizeConfig.from_technology(tech, "METAL1")


def test_a_technology_grid_of_zero_is_refused(tmp_path):
    path = tmp_path / "zero.tf"
    path.write_text(
        "controls( techParams( ( mfgGrid 0 ) ) )\n"
        "layerDefinitions( techLayers( ( POLY 3 PO ) ) )\n"
        "physicalRules( spacingRules( ( minWidth \"POLY\" 0.2 ) ; PO.W\n) )\n"
    )
    tech = core.load_tech_file(str(path))
    assert tech.drc_grid_dbu == 0
    message = "grid_size must be at least 1, but the technology's drc_grid_dbu is 0"
    with pytest.raises(ValueError, match=message):
        LegalizeConfig.from_technology(tech, core.LayerId(3, 0))
    cell = core.Cell("c")
    cell.add_shape(core.LayerId(3, 0), core.Shape.rect(0, 0, 100, 100), check=False)
    with pytest.raises(ValueError, match=message):
        core.legalize_cell_layer(cell, "POLY", tech)
    # A configuration of its own needs nothing from the technology's grid.
    out = core.legalize_cell_layer(cell, "PO", tech, LegalizeConfig(16, 1))
    assert len(out.get_shapes_on_layer(core.LayerId(3, 0))) == 1


def test_legalize_polygon_inputs():
    cfg = LegalizeConfig(16, 1)
    square = [(0, 0), (64, 0), (64, 32), (0, 32)]
    for form in (square, np.array(square, dtype=np.int32), np.array(square, dtype=np.int64), core.Polygon(square)):
        out = core.legalize_polygon(form, cfg)
        assert len(out) == 1
        assert [(v.x, v.y) for v in out[0].vertices] == square
    # Collapse gives None, not an empty list; so do degenerate rings.
    assert core.legalize_polygon([(0, 0), (100, 0), (100, 3), (0, 3)], LegalizeConfig(1, 1, min_width=10)) is None
    assert core.legalize_polygon([(0, 0), (5, 5)], cfg) is None
    assert core.legalize_polygon([(0, 0), (5, 5), (10, 10)], cfg) is None
    with pytest.raises(TypeError, match="config"):
        core.legalize_polygon(square, None)


def test_legalize_polygon_ring_and_outward():
    n = 256
    circle = [(int(round(500 * math.cos(2 * math.pi * i / n))), int(round(500 * math.sin(2 * math.pi * i / n)))) for i in range(n)]
    inside = core.legalize_polygon(circle, LegalizeConfig(8, 2, min_width=40))
    octilinear_on_grid(inside, 2)
    target = core.Polygon(circle)
    assert core.difference(inside, [target]) == []
    cover = core.legalize_polygon(circle, LegalizeConfig(8, 2, outward=True))
    octilinear_on_grid(cover, 2)
    assert core.difference([target], cover) == []
    assert sum(p.signed_area for p in cover) > sum(p.signed_area for p in inside)


def test_legalize_polygons_unites_and_keeps_region_order():
    cfg = LegalizeConfig(16, 1)
    one = core.legalize_polygons([rect_poly(0, 0, 32, 32), rect_poly(16, 16, 48, 48)], cfg)
    assert len(one) == 1
    two = core.legalize_polygons([rect_poly(100, 0, 132, 32), rect_poly(0, 0, 32, 32)], cfg)
    union = core.union([rect_poly(100, 0, 132, 32), rect_poly(0, 0, 32, 32)])
    assert len(two) == len(union) == 2
    for legal, region in zip(two, union):
        assert core.difference([legal], [region]) == []
    assert core.legalize_polygons([], cfg) is None
    with pytest.raises(TypeError, match="polygons"):
        core.legalize_polygons("abc", cfg)


def test_legalize_cell_layer_keeps_other_layers_and_the_cells_technology(capfd):
    tech = core.Technology.default()
    # The cell's own technology is another one: the result carries it, not `tech`.
    cell = core.Cell("top", tech=core.Technology())
    cell.auto_check = False
    cell.add_shape(M1, core.Shape.rect(0, 0, 2000, 1000))
    cell.add_shape(M1, core.Shape.rect(1000, 500, 3000, 1500))
    cell.add_shape(M1, core.Shape.path([(0, 5000), (2000, 5000)], 400, core.EndStyle.Round))
    other = core.LayerId(8, 0)
    cell.add_shape(other, core.Shape.rect(0, 0, 10, 10))
    capfd.readouterr()
    out = core.legalize_cell_layer(cell, "M1", tech, LegalizeConfig(64, 1))
    err = capfd.readouterr().err
    assert err == "[legalize] warning: 1 round-ended path(s) on layer 7/0 cannot be legalized and were left out\n"
    # The two overlapping rectangles come back as one legalized region.
    assert len(out.get_shapes_on_layer(M1)) == 1
    assert out.name == "top"
    assert out.auto_check is False
    assert out.has_tech
    assert len(out.get_shapes_on_layer(other)) == 1
    # The input cell is unchanged.
    assert len(cell.get_shapes_on_layer(M1)) == 3
    with pytest.raises(ValueError, match='layer "NOPE" not found in the technology'):
        core.legalize_cell_layer(cell, "NOPE", tech)
    bare = core.legalize_cell_layer(core.Cell("plain"), M1, tech)
    assert not bare.has_tech and bare.get_layers() == []


def comb(gaps, tooth, height, base):
    """Teeth `tooth` wide and `height` tall on a bar `base` high, separated by the given gaps."""
    xs = [0]
    for g in gaps:
        xs.append(xs[-1] + tooth + g)
    pts = [(0, 0), (xs[-1] + tooth, 0)]
    for i in reversed(range(len(xs))):
        pts += [(xs[i] + tooth, base + height), (xs[i], base + height)]
        if i > 0:
            pts += [(xs[i], base), (xs[i] - gaps[i - 1], base)]
    return pts


@pytest.mark.parametrize(
    "name, ring, step, grid, width, notch, kept_gaps",
    [
        # The slot is 4 wide at step 1: the first legalization keeps it, and the fill closes it.
        ("slot", [(0, 0), (64, 0), (64, 64), (34, 64), (34, 16), (30, 16), (30, 64), (0, 64)], 1, 1, 8, 8, []),
        # Gaps of 3 and 2 close, gaps of 20 and 30 stay.
        ("comb", comb([3, 20, 2, 30], 12, 40, 10), 1, 1, 6, 6, [(27, 47), (73, 103)]),
        ("slanted slot", [(0, 0), (64, 0), (64, 64), (44, 64), (27, 20), (24, 20), (41, 64), (0, 64)], 1, 1, 6, 6, []),
        ("slanted slot, step 2", [(0, 0), (64, 0), (64, 64), (44, 64), (28, 20), (24, 20), (40, 64), (0, 64)], 2, 1, 6, 8, []),
    ],
)
def test_notch_fill_closes_narrow_gaps(name, ring, step, grid, width, notch, kept_gaps):
    plain = core.legalize_polygon(ring, LegalizeConfig(step, grid, min_width=width))
    filled = core.legalize_polygon(ring, LegalizeConfig(step, grid, min_width=width, min_notch=notch))
    octilinear_on_grid(filled, grid)
    wg = core.LayerId(1, 0)
    tech = core.Technology()
    tech.add_rule(core.DrcRule.min_width("W", wg, width))
    tech.add_rule(core.DrcRule.min_notch("N", wg, notch))

    def check(polys):
        cell = core.Cell(name, tech=tech)
        cell.auto_check = False
        for p in polys:
            cell.add_shape(wg, core.Shape.polygon(p))
        return core.run_drc(cell, tech)

    # The gate is not empty: without the fill the notch rule fails.
    assert not check(plain).passed
    assert check(filled).passed, repr(check(filled))
    # Gaps at least as wide as the notch stay open.
    for x0, x1 in kept_gaps:
        probe = core.Polygon([(x0 + 1, 20), (x1 - 1, 20), (x1 - 1, 40), (x0 + 1, 40)])
        assert core.intersection([probe], filled) == []


def test_legalize_cell_layer_keeps_the_instances():
    lib = core.Library("L")
    child = lib.create_cell("child")
    via = core.LayerId(9, 0)
    lib.add_shape_to_cell(child, via, core.Shape.rect(0, 0, 10, 10))
    top = core.Cell("top")
    top.auto_check = False
    top.add_shape(M1, core.Shape.rect(0, 0, 64, 64))
    top.add_instance(core.Instance("u1", child, 100, 20, core.Orientation.R0), lib)
    out = core.legalize_cell_layer(top, M1, core.Technology(), LegalizeConfig(16, 1))
    flat = lib.flatten(lib.add_cell(out))
    shapes = flat.get_shapes_on_layer(via)
    assert len(shapes) == 1
    assert shapes[0].bounds() == (100, 20, 110, 30)
    assert len(flat.get_shapes_on_layer(M1)) == 1


def test_legalized_shapes_pass_the_design_rule_check():
    n = 500
    outer = [(6000 * math.cos(2 * math.pi * i / n), 6000 * math.sin(2 * math.pi * i / n)) for i in range(n)]
    inner = [(5500 * math.cos(2 * math.pi * i / n), 5500 * math.sin(2 * math.pi * i / n)) for i in range(n)]
    ring = core.difference([core.Polygon([(round(x), round(y)) for x, y in outer])],
                           [core.Polygon([(round(x), round(y)) for x, y in inner])])
    wg = core.LayerId(1, 0)
    tech = core.Technology()
    tech.add_rule(core.DrcRule.min_width("WG.W", wg, 200))
    tech.add_rule(core.DrcRule.min_notch("WG.N", wg, 200))
    cfg = LegalizeConfig.from_technology(tech, wg)
    assert (cfg.min_width, cfg.min_notch) == (200, 200)
    legal = core.legalize_polygons(list(ring), cfg)
    octilinear_on_grid(legal, 1)
    cell = core.Cell("ring", tech=tech)
    cell.auto_check = False
    for p in legal:
        cell.add_shape(wg, core.Shape.polygon(p))
    result = core.run_drc(cell, tech)
    assert result.passed, repr(result)


# --- slanted and curved wires ----------------------------------------------------------------------

WG = core.LayerId(1, 0)


def slanted_strip(width, degrees, length=10000, at=(0, 0)):
    """A straight strip `width` wide and `length` long at `degrees` from `at`, corners rounded to
    integers."""
    a = math.radians(degrees)
    ux, uy, h = math.cos(a), math.sin(a), width / 2
    pts = [(h * uy, -h * ux), (length * ux + h * uy, length * uy - h * ux),
           (length * ux - h * uy, length * uy + h * ux), (-h * uy, h * ux)]
    return core.Polygon([(round(at[0] + x), round(at[1] + y)) for x, y in pts])


def curved_wire(width, first, last, radius=5000, n=200):
    """An arc `width` wide whose direction turns from `first` to `last` degrees."""
    a0, a1 = math.radians(first - 90), math.radians(last - 90)
    angles = [a0 + (a1 - a0) * i / n for i in range(n + 1)]
    pts = [((radius + width / 2) * math.cos(a), (radius + width / 2) * math.sin(a)) for a in angles]
    pts += [((radius - width / 2) * math.cos(a), (radius - width / 2) * math.sin(a)) for a in reversed(angles)]
    return core.Polygon([(round(x), round(y)) for x, y in pts])


def width_cell(polys, min_width):
    """A technology with the width rule "W" on WG, and an unchecked cell holding the polygons there."""
    tech = core.Technology()
    tech.add_rule(core.DrcRule.min_width("W", WG, min_width))
    cell = core.Cell("check")
    cell.auto_check = False
    for p in polys:
        cell.add_shape(WG, core.Shape.polygon(p))
    return tech, cell


def width_violations(polys, min_width):
    """The findings of this project's edge-pair width check (the DRC's default) on the polygons."""
    tech, cell = width_cell(polys, min_width)
    return [v for v in core.run_drc(cell, tech).violations if v.rule_name == "W"]


def assert_legal_inside(result, target, min_width):
    octilinear_on_grid(result, 1)
    assert core.difference(result, [target]) == [], "the result leaves the input"
    assert width_violations(result, min_width) == []


# A strip or curved wire 1.25, 1.5 and 2 times the width, at the step the tooth was drawn at. The
# repair once removed every block of a slanted strip: it cut away each violation at the wire's end
# along the violation's own outline, which left a new end of every slope, again too narrow.
#
# Under this width check an end of an octilinear wire needs a side of the width square to one of
# the eight directions and the neighbouring sides straight along the width beside it, so a strip
# at angle a has room for an end only if it is at least (cos b + sin b) times the width, b being a
# from the nearest multiple of 45°: 1.245 at 16.7° and 1.225 at 30°. At 1.25 times the width those
# two ends have 1 and 5 DBU to spare, less than a 16-unit step loses along the sides; at a step of
# 8 and 4 they fit (what the step loses there is charged to the input, so the ends are kept).
WIRE_CASES = [
    (factor, shape, step)
    for factor in (1.25, 1.5, 2)
    for shape in ("5", "10", "16.7", "30", "40", "curve")
    for step in ((8, 16) if (factor, shape) == (1.25, "16.7") else (4, 16) if (factor, shape) == (1.25, "30") else (16,))
]


@pytest.mark.parametrize("factor, shape, step", WIRE_CASES, ids=[f"{f}x {s} step {t}" for f, s, t in WIRE_CASES])
def test_narrow_slanted_and_curved_wires_keep_most_of_their_area(factor, shape, step, capfd):
    min_width = 200
    width = factor * min_width
    target = curved_wire(width, 10, 170) if shape == "curve" else slanted_strip(width, float(shape))
    result = core.legalize_polygon(target, LegalizeConfig(step, 1, min_width=min_width))
    err = capfd.readouterr().err
    if (factor, shape, step) in ((1.25, "16.7", 16), (1.25, "30", 16)):
        # No end fits the blocks of a 16-unit step: the wire is lost, and the user is told.
        assert result is None
        assert err.startswith("[legalize] warning: legalization left nothing of the polygon")
        return
    assert result is not None, err
    assert_legal_inside(result, target, min_width)
    kept = sum(p.area for p in result) / target.area
    assert kept >= (0.6 if factor < 1.5 else 0.75), f"kept {kept:.3f}"
    assert err == ""

# Tapers 18 µm long from just under the width to three times it, at 5.8° and 9.4°: at a step of 16
# they kept 94 % and 89 %, and at finer steps nothing (the repair straightened one step of the fine
# staircase beside the tip's end per iteration, cut its end away box after growing box, and each
# box left an end no slope allows). And a taper 210 to 256 wide at 52°, whose first quarter is too
# narrow for an end at its slope: at a step of 4 the end left by each box took one step of its side
# per iteration to settle, the next box came first, and the taper went box after box. A finer step
# keeps what a coarser one keeps, but for the tip: (outline, least share kept).
TAPERS = {
    "5.8 degrees": ([(11, -99), (17923, 1704), (17838, 2434), (-11, 99)], 0.75),
    "9.4 degrees": ([(10, -59), (17790, 2764), (17663, 3488), (-10, 59)], 0.75),
    "52 degrees near its slope's limit": ([(83, -64), (8059, 10179), (7856, 10336), (-83, 64)], 0.5),
}


@pytest.mark.parametrize("name", list(TAPERS))
def test_a_finer_step_keeps_what_a_coarser_one_keeps(name, capfd):
    outline, least = TAPERS[name]
    target = core.Polygon(outline)
    coarse = core.legalize_polygon(target, LegalizeConfig(16, 1, min_width=200))
    coarse_kept = sum(p.area for p in coarse) / target.area
    for step in (4, 2, 1):
        result = core.legalize_polygon(target, LegalizeConfig(step, 1, min_width=200))
        assert result is not None, f"step {step}: nothing kept"
        assert_legal_inside(result, target, 200)
        kept = sum(p.area for p in result) / target.area
        assert kept >= max(least, coarse_kept - 0.02), f"step {step} kept {kept:.3f}, step 16 {coarse_kept:.3f}"
    assert capfd.readouterr().err == ""


# Slanted strips wide enough for an octilinear end at their slope that a finer step kept less of
# than a coarser one: 337 wide at 29.5° (an end there needs 246) went to nothing at a step of 1,
# and 300 wide at 10.9° to 39 % at a step of 2, though steps 4 and 2 (and 4 and 1) kept over 90 %.
# Near an end the fine staircases of the side and of the end faced each other across a corner cut
# a little shorter than the width, and the repair, cutting its way round that corner, ate the strip.
STRIPS = {
    "337 wide at 29.5 degrees": [(83, -147), (1393, 594), (1227, 887), (-83, 147)],
    "300 wide at 10.9 degrees": [(28, -147), (2020, 237), (1963, 532), (-28, 147)],
}


def klayout_width_pairs(polys, min_width):
    """KLayout's own width check of the merged polygons: the edge pairs closer than the width."""
    kdb = pytest.importorskip("klayout.db")
    region = kdb.Region()
    for p in polys:
        region.insert(kdb.Polygon([kdb.Point(v.x, v.y) for v in p.vertices]))
    region.merge()
    return [str(pair) for pair in region.width_check(min_width).each()]


@pytest.mark.parametrize("name", list(STRIPS))
def test_the_finest_step_keeps_a_slanted_strip_the_coarser_steps_keep(name, capfd):
    target = core.Polygon(STRIPS[name])
    coarser = None
    for step in (4, 2, 1):
        result = core.legalize_polygon(target, LegalizeConfig(step, 1, min_width=200))
        assert result is not None, f"step {step}: nothing kept"
        assert_legal_inside(result, target, 200)
        assert klayout_width_pairs(result, 200) == []
        kept = sum(p.area for p in result) / target.area
        assert kept >= 0.85, f"step {step} kept {kept:.3f}"
        if coarser is not None:
            assert kept >= coarser - 0.02, f"step {step} kept {kept:.3f}, the step above {coarser:.3f}"
        coarser = kept
    assert capfd.readouterr().err == ""


# A taper drawn with its wide end's corners swapped: its long sides cross, so it encloses a thin
# wedge 206 wide at its start and a long one opening to 715. The width check of the ring as drawn
# pairs the crossing sides only as a crossing, so nothing pruned the wedges' thin tips, and the
# repair ate them a few blocks an iteration until the work bound refused the call after 3 to 13 s.
# Each region the ring encloses is legalized whole instead (as legalize_polygons reads it).
# Drawn with one corner repeated hundreds of times, the ring's zero-length edges all share one cell
# of the crossing search, which runs out of its pair tests before it reaches the sides that cross:
# that must not read as "does not cross" (the repair then refused the taper as too much work).
CROSSED_TAPER = [(-40, 95), (12930, -5400), (13205, -4740), (40, -95)]
CROSSED_TAPER_REPEATED_CORNER = [(12930, -5400)] * 400 + [(13205, -4740), (40, -95), (-40, 95)]


@pytest.mark.parametrize(
    "ring, step",
    [(CROSSED_TAPER, 4), (CROSSED_TAPER, 2), (CROSSED_TAPER, 1), (CROSSED_TAPER_REPEATED_CORNER, 4)],
    ids=["step 4", "step 2", "step 1", "corner repeated, step 4"],
)
def test_a_taper_whose_sides_cross_legalizes_at_fine_steps(ring, step):
    out = run_limited(
        f"""
        target = core.Polygon({ring})
        try:
            result = core.legalize_polygon(target, core.LegalizeConfig({step}, 1, min_width=200))
        except ValueError as e:
            print(json.dumps({{"refused": str(e)}}))
        else:
            print(json.dumps({{"result": [[(v.x, v.y) for v in p.vertices] for p in result or []]}}))
        """,
        cpu_seconds=60,
    )
    answer = json.loads(out)
    assert "refused" not in answer, answer.get("refused")
    result = [core.Polygon(p) for p in answer["result"]]
    target = core.Polygon(CROSSED_TAPER)
    assert result
    octilinear_on_grid(result, 1)
    assert core.difference(result, core.union([target])) == [], "the result leaves the input"
    assert width_violations(result, 200) == []
    assert sum(p.area for p in result) >= 0.75 * target.area


# Results that failed the width rule they were legalized for: two corners 199.97 apart across a
# strip legalized at a step of 1 (the ribbon between them rounds to nothing, so the repair's scan
# let it go), and a pad beside a bus at a step of 4 that kept a 45° spike one unit long, whose
# ribbon has exactly one unit of area. Each is checked by this library's DRC and by KLayout's.
WIDTH_CASES = {
    "corners 199.97 apart": ([core.Polygon([(130, -152), (2318, 808), (1146, 2170), (-130, 152)])], 1, 200),
    "spike beside a pad and a bus": (
        [core.Polygon([(0, 0), (3536, 3536), (0, 7071), (-3536, 3536)]),
         core.Polygon([(-707, -2121), (7071, 5657), (6718, 6010), (-1061, -1768)])],
        4,
        100,
    ),
}


@pytest.mark.parametrize("name", list(WIDTH_CASES))
def test_results_pass_the_width_rule_they_were_legalized_for(name):
    shapes, step, width = WIDTH_CASES[name]
    result = core.legalize_polygons(shapes, LegalizeConfig(step, 1, min_width=width))
    assert result
    octilinear_on_grid(result, 1)
    assert core.difference(result, shapes) == []
    assert width_violations(result, width) == []
    assert klayout_width_pairs(result, width) == []


WHY_10 = "what cannot be made min_width=10 wide from blocks of step_size=1 is removed"
WHY_128 = "what cannot be made min_width=200 wide from blocks of step_size=128 is removed"
THIN = rect_poly(0, 0, 100, 3)


# What one call prints for the regions it loses: (shapes, configuration, lines), the lines written
# for legalize_polygons; "{}" stands for what the call names ("the polygons", "layer 1/0").
# A strip 3 wide under a width of 10 legalizes to nothing, and says so beside a square that
# legalizes as drawn; a tail twice a square's area goes, more than half; a neck between two squares
# goes, and they come apart. Beside a 20 µm pad, at the technology's step of 128: a 353-wide bus
# vanished, and a 330-wide bar at 10° came apart into islands, without a word, because the lines
# summed up the whole call. Eight strips: five lines name the first, one counts the rest.
LOSS_CASES = {
    "strip beside a square": (
        [THIN, rect_poly(200, 0, 264, 64)], (1, 1, 10),
        ["left nothing of a region of {} in box (0, 0)-(100, 3): area 300 DBU² before, 0 after; " + WHY_10],
    ),
    "tail of a square": (
        [core.Polygon([(0, 0), (64, 0), (64, 30), (3000, 30), (3000, 33), (64, 33), (64, 64), (0, 64)])], (1, 1, 10),
        ["lost more than half of a region of {} in box (0, 0)-(3000, 64): area 12904 DBU² before, 4096 after; "
         + WHY_10],
    ),
    "neck between squares": (
        [core.Polygon([(0, 0), (64, 0), (64, 30), (100, 30), (100, 0), (164, 0), (164, 64), (100, 64), (100, 33),
                       (64, 33), (64, 64), (0, 64)])], (1, 1, 10),
        ["split a region of {} into 2 pieces in box (0, 0)-(164, 64): area 8300 DBU² before, 8192 after; " + WHY_10],
    ),
    "bus beside a pad": (
        [rect_poly(0, 0, 20000, 20000), rect_poly(0, -8419, 20000, -8066)], (128, 1, 200),
        ["left nothing of a region of {} in box (0, -8419)-(20000, -8066): area 7060000 DBU² before, 0 after; "
         + WHY_128],
    ),
    "slanted bar beside a pad": (
        [rect_poly(0, 0, 20000, 20000), slanted_strip(330, 10, at=(0, -6000))], (128, 1, 200),
        ["lost more than half of a region of {} and split it into * pieces in box (-29, -6162)-(9877, -4101): "
         "area 3296393 DBU² before, * after; " + WHY_128],
    ),
    "eight strips": (
        [rect_poly(0, 10 * k, 100, 10 * k + 3) for k in range(8)], (1, 1, 10),
        [f"left nothing of a region of {{}} in box (0, {10 * k})-(100, {10 * k + 3}): area 300 DBU² before, 0 "
         f"after; {WHY_10}" for k in range(5)] + ["lost or split 3 more region(s) of {}: area 900 DBU² before, 0 after"],
    ),
}


def matches(line, pattern):
    """Whether the line reads as the pattern, "*" standing for a number."""
    parts = pattern.split("*")
    if not line.startswith(parts[0]) or not line.endswith(parts[-1]):
        return False
    rest = line[len(parts[0]):]
    for part in parts[1:]:
        number, _, rest = rest.partition(part)
        if not number.replace(".", "").isdigit():
            return False
    return rest == ""


@pytest.mark.parametrize("name", list(LOSS_CASES))
def test_each_lost_or_split_region_is_named_on_a_line_of_its_own(name, capfd):
    shapes, (step, grid, width), lines = LOSS_CASES[name]
    cfg = LegalizeConfig(step, grid, min_width=width)
    tech, cell = width_cell(shapes, width)
    capfd.readouterr()
    for call, what in ((lambda: core.legalize_polygons(shapes, cfg), "the polygons"),
                       (lambda: core.legalize_cell_layer(cell, WG, tech, cfg), "layer 1/0")):
        call()
        got = capfd.readouterr().err.splitlines()
        want = ["[legalize] warning: legalization " + line.replace("{}", what) for line in lines]
        assert len(got) == len(want), got
        for g, w in zip(got, want):
            assert matches(g, w), f"{g!r} is not {w!r}"


def test_a_lost_polygon_is_named_and_regions_kept_say_nothing(capfd):
    # legalize_polygon names its input as a whole; an input that legalizes normally says nothing,
    # without a width rule too.
    cfg = LegalizeConfig(1, 1, min_width=10)
    assert core.legalize_polygon(THIN, cfg) is None
    assert capfd.readouterr().err == (
        "[legalize] warning: legalization left nothing of the polygon in box (0, 0)-(100, 3): area 300 DBU² "
        f"before, 0 after; {WHY_10}\n"
    )
    dumbbell = LOSS_CASES["neck between squares"][0][0]
    assert len(core.legalize_polygon(dumbbell, cfg)) == 2
    assert capfd.readouterr().err == (
        "[legalize] warning: legalization split the polygon into 2 pieces in box (0, 0)-(164, 64): area 8300 DBU² "
        f"before, 8192 after; {WHY_10}\n"
    )
    assert core.legalize_polygon(rect_poly(200, 0, 264, 64), cfg) is not None
    assert core.legalize_polygon(slanted_strip(315, 16.7), LegalizeConfig(16, 1)) is not None
    assert core.legalize_polygons([rect_poly(0, 0, 64, 64), rect_poly(100, 0, 164, 64)], cfg) is not None
    assert capfd.readouterr().err == ""


# A ring of several regions loses a region as a list of polygons does, and says so the same way:
# a taper drawn with its wide end's corners swapped crosses itself into a short thin lobe and a
# long one, and a thin lobe may touch a square at its corner. legalize_polygon kept the long lobe
# or the square and named nothing, where legalize_polygons names the region it left out.
BOW_TIE = [(0, -100), (10000, 400), (10000, -400), (0, 100)]
PINCHED = [(0, 0), (1000, 0), (1000, 1000), (5000, 1020), (5000, 1040), (1000, 1000), (0, 1000)]
LOST_LOBE = {
    "bow tie": (BOW_TIE, "(0, -100)-(2000, 100): area 200000"),
    "lobe touching a square's corner": (PINCHED, "(1000, 1000)-(5000, 1040): area 40000"),
}


@pytest.mark.parametrize("notch", [None, 200], ids=["width", "width and notch"])
@pytest.mark.parametrize("name", list(LOST_LOBE))
def test_legalize_polygon_names_each_region_of_its_ring_it_loses(name, notch, capfd):
    ring, where = LOST_LOBE[name]
    cfg = LegalizeConfig(16, 1, min_width=200, min_notch=notch)
    line = ("[legalize] warning: legalization left nothing of a region of {} in box " + where
            + " DBU² before, 0 after; what cannot be made min_width=200 wide from blocks of step_size=16 is "
            "removed\n")
    capfd.readouterr()
    assert core.legalize_polygons([core.Polygon(ring)], cfg)
    assert capfd.readouterr().err == line.format("the polygons")
    assert core.legalize_polygon(ring, cfg)
    assert capfd.readouterr().err == line.format("the polygon")


def ring_bus_taper_grating():
    """A photonic waveguide layer: a ring resonator (radius 10 µm, 500 wide), a 500-wide bus below
    it, a taper widening to 10 µm, and a grating coupler of 20 curved teeth 315 wide."""
    n = 256
    outer = [(round(10250 * math.cos(2 * math.pi * i / n)), round(10250 * math.sin(2 * math.pi * i / n))) for i in range(n)]
    inner = [(round(9750 * math.cos(2 * math.pi * i / n)), round(9750 * math.sin(2 * math.pi * i / n))) for i in range(n)]
    shapes = list(core.difference([core.Polygon(outer)], [core.Polygon(inner)]))
    y = -10700
    shapes.append(rect_poly(-15000, y - 250, 15000, y + 250))
    shapes.append(core.Polygon([(15000, y - 250), (35000, y - 5000), (35000, y + 5000), (15000, y + 250)]))
    for k in range(20):
        r, a = 21400 + 630 * k, math.radians(15)
        arc = [(15000 + (r + s * 157.5) * math.cos(t), y + (r + s * 157.5) * math.sin(t))
               for s, ts in ((1, range(41)), (-1, range(40, -1, -1))) for t in (-a + 2 * a * i / 40 for i in ts)]
        shapes.append(core.Polygon([(round(px), round(py)) for px, py in arc]))
    return shapes


def test_a_ring_bus_taper_and_grating_layer_legalizes_within_the_work_budget(capfd):
    # With the technology's rules (notch fill from WG.S), every tooth ran the width repair to its
    # iteration limit, and the layer went past the call's work budget after seconds.
    wg = core.LayerId(1, 0)
    tech = core.Technology()
    tech.add_rule(core.DrcRule.min_width("WG.W", wg, 200))
    tech.add_rule(core.DrcRule.min_spacing_intra("WG.S", wg, 150))
    cell = core.Cell("coupler")
    cell.auto_check = False
    for p in ring_bus_taper_grating():
        cell.add_shape(wg, core.Shape.polygon(p))
    out = core.legalize_cell_layer(cell, wg, tech)
    assert "too_much_work" not in capfd.readouterr().err
    assert core.run_drc(out, tech).violations == []
    # The ring and the bus with its taper come back as one piece each, the teeth (coarse at the
    # technology's step of 128) as legal pieces.
    legal = sorted((s.get_polygon() for s in out.get_shapes_on_layer(wg)), key=lambda p: -p.area)
    drawn = sorted(core.union(ring_bus_taper_grating()), key=lambda p: -p.area)
    assert len(legal) > len(drawn)
    for got, want, kept in zip(legal, drawn, (0.9, 0.75)):
        assert core.difference([got], [want]) == []
        assert got.area >= kept * want.area


# --- bends and rings narrower than their rule --------------------------------------------------


def band(radius, width, start, sweep, sides):
    """An arc `width` wide round the origin from `start` through `sweep` radians, `sides` sides a rim."""
    rim = [start + sweep * i / sides for i in range(sides + 1)]
    outer = [((radius + width / 2) * math.cos(a), (radius + width / 2) * math.sin(a)) for a in rim]
    inner = [((radius - width / 2) * math.cos(a), (radius - width / 2) * math.sin(a)) for a in reversed(rim)]
    return core.Polygon([(round(x), round(y)) for x, y in outer + inner])


def drawn_ring(radius, width, sides=157):
    """A ring drawn as a user draws it: a disc minus a smaller one (one keyhole polygon)."""
    def disc(r):
        return core.Polygon([(round(r * math.cos(2 * math.pi * i / sides)), round(r * math.sin(2 * math.pi * i / sides)))
                             for i in range(sides)])
    (ring,) = core.difference([disc(radius + width / 2)], [disc(radius - width / 2)])
    return ring


# Under a width of 400, nothing of these can be kept inside them: every part holds no disc 400 wide.
# The quadtree left them staircases, the pruning cut each once (taking the largest of its chain of
# overlapping ribbons), and the repair ate the rest a few dozen violations an iteration, refused
# (legalize::too_much_work) after seconds at steps 8 and 16.
NARROW_BENDS = {
    "ring 320 wide": lambda: drawn_ring(4000, 320),
    "ring 200 wide": lambda: drawn_ring(4000, 200),
    "half ring 360 wide": lambda: band(8000, 360, 0, math.pi, 157),
    "quarter ring 320 wide": lambda: band(4000, 320, 3, math.pi / 2, 40),
}


@pytest.mark.parametrize("step", [8, 16])
@pytest.mark.parametrize("name", list(NARROW_BENDS))
def test_bends_and_rings_narrower_than_their_rule_are_removed_with_the_loss_named(name, step, capfd):
    target = NARROW_BENDS[name]()
    capfd.readouterr()
    assert core.legalize_polygon(target, LegalizeConfig(step, 1, min_width=400)) is None
    err = capfd.readouterr().err
    assert err.startswith("[legalize] warning: legalization left nothing of the polygon in box "), err
    assert err.endswith(f"what cannot be made min_width=400 wide from blocks of step_size={step} is removed\n"), err


def between_pads():
    """A half ring 360 wide between two pads 1 µm square."""
    parts = [band(8000, 360, 0, math.pi, 157), rect_poly(7500, -1000, 8500, 0), rect_poly(-8500, -1000, -7500, 0)]
    (whole,) = core.union(parts)
    return whole


# The same with wider parts around them: the narrow bend goes, the rest is kept legal; and a half
# ring 410 wide, whose staircase at step 8 leaves it narrower than 400 at most slopes. Its repair
# fixed each of its thousand cuts over every block near any of them (minutes of work, refused), and
# then counted the blocks the cuts exploded down to the grid before the merge dropped most of them
# (the safety limit, an unrepaired result).
WIDER_AROUND = [("half ring between pads", 8), ("half ring between pads", 16), ("half ring 410 wide", 8)]


@pytest.mark.parametrize("name, step", WIDER_AROUND, ids=[f"{n}, step {s}" for n, s in WIDER_AROUND])
def test_narrow_bends_between_wider_parts_leave_the_rest_legal(name, step, capfd):
    target = band(8000, 410, 0, math.pi, 157) if name == "half ring 410 wide" else between_pads()
    capfd.readouterr()
    result = core.legalize_polygon(target, LegalizeConfig(step, 1, min_width=400))
    err = capfd.readouterr().err
    assert result, err
    assert_legal_inside(result, target, 400)
    assert "safety limit" not in err and "may not be DRC-clean" not in err, err
    # The bend is lost between the parts kept, which the warning names.
    assert err.startswith("[legalize] warning: legalization ") and f"the polygon into {len(result)} pieces" in err or (
        f"the polygon and split it into {len(result)} pieces" in err), err
    if name != "half ring 410 wide":
        # Both pads are kept, most of each.
        assert len(result) == 2 and sum(p.area for p in result) > 0.85 * 2 * 10**6


# Small stars whose points are thin parts with no room for the width, beside a body that has it: the
# legal piece of the body reaches into each point's ribbons (the corner of a square of the width
# lies w/sqrt(2) from its middle), so a point removed whole took that piece's corner with it, and
# the repair then cut the body down to less, or to nothing. Each keeps at least the share given.
STARS = {
    "12 points at a width of 100, step 4": (
        [(102, 0), (103, 59), (66, 115), (0, 97), (-44, 77), (-52, 30), (-43, 0), (-39, -22), (-35, -60), (0, -113),
         (41, -71), (83, -48)], 4, 100, 0.5),
    "30 points at a width of 100, step 1": (
        [(172, 0), (155, 33), (142, 63), (75, 54), (87, 96), (84, 145), (47, 145), (19, 183), (-7, 65), (-32, 97),
         (-54, 93), (-76, 84), (-154, 112), (-172, 77), (-166, 35), (-146, 0), (-159, -34), (-157, -70), (-70, -51),
         (-95, -106), (-95, -165), (-25, -76), (-12, -117), (11, -107), (53, -164), (60, -104), (51, -57), (88, -64),
         (132, -59), (128, -27)], 1, 100, 0.3),
    "30 points at a width of 200, step 8": (
        [(362, 0), (189, 40), (377, 168), (219, 159), (286, 318), (161, 279), (110, 339), (21, 195), (-42, 403),
         (-136, 417), (-89, 155), (-209, 232), (-147, 107), (-370, 165), (-391, 83), (-415, 0), (-362, -77),
         (-231, -103), (-265, -193), (-101, -112), (-83, -143), (-94, -289), (-38, -360), (23, -222), (42, -130),
         (73, -127), (157, -174), (200, -146), (377, -168), (339, -72)], 8, 200, 0.25),
}


@pytest.mark.parametrize("name", list(STARS))
def test_thin_points_go_without_the_body_beside_them(name, capfd):
    pts, step, width, share = STARS[name]
    target = core.Polygon(pts)
    result = core.legalize_polygon(pts, LegalizeConfig(step, 1, min_width=width))
    assert result, capfd.readouterr().err
    assert_legal_inside(result, target, width)
    assert sum(p.area for p in result) >= share * target.area


# --- work budgets ---------------------------------------------------------------------------------


def grating_teeth(n=20, points=101):
    """Curved grating teeth 350 wide: sectors of radius 21,000 + 700 k, from -12.5° to 12.5°."""
    teeth = []
    for k in range(n):
        r, a = 21000 + 700 * k, math.radians(12.5)
        ts = [-a + 2 * a * i / (points - 1) for i in range(points)]
        arc = [((r + 175) * math.cos(t), (r + 175) * math.sin(t)) for t in ts]
        arc += [((r - 175) * math.cos(t), (r - 175) * math.sin(t)) for t in reversed(ts)]
        teeth.append(core.Polygon([(round(x), round(y)) for x, y in arc]))
    return teeth


# Ordinary shapes at a step of 1 that were refused for the work they need: a taper 234 to 434 wide
# over 19 µm with no part under the width (its repair fixes and merges 75,000 blocks in each of
# dozens of iterations), and 20 grating teeth in one call, each of which legalized alone but which
# together went past the one budget of the call.
STEP_ONE_CASES = {
    "taper with no narrow part": ([core.Polygon([(63, -99), (16640, 10261), (16408, 10627), (-63, 99)])], 0.9),
    "20 grating teeth in one call": (grating_teeth(), 0.95),
}


@pytest.mark.parametrize("name", list(STEP_ONE_CASES))
def test_ordinary_shapes_legalize_at_a_step_of_one(name, capfd):
    shapes, least_kept = STEP_ONE_CASES[name]
    result = core.legalize_polygons(shapes, LegalizeConfig(1, 1, min_width=200))
    assert capfd.readouterr().err == ""
    assert len(result) == len(shapes)
    octilinear_on_grid(result, 1)
    assert core.difference(result, shapes) == []
    assert width_violations(result, 200) == []
    for got, drawn in zip(sorted(result, key=lambda p: p.bounds()), sorted(shapes, key=lambda p: p.bounds())):
        assert got.area >= least_kept * drawn.area


def run_limited(code, cpu_seconds=60):
    """Runs `code` in a child interpreter with its address space and CPU time capped, so that a
    legalization that runs away ends the child rather than the test run; returns its output."""
    prelude = textwrap.dedent(
        f"""
        import json, math, resource
        resource.setrlimit(resource.RLIMIT_AS, (1536 << 20, 1536 << 20))
        resource.setrlimit(resource.RLIMIT_CPU, ({cpu_seconds}, {cpu_seconds}))
        from zor_pux import _core as core
        """
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run(
        [sys.executable, "-c", prelude + textwrap.dedent(code)], capture_output=True, text=True, env=env, timeout=600
    )
    assert out.returncode == 0, f"the child died ({out.returncode}): {out.stderr[-800:]}"
    return out.stdout


HUGE_TRIANGLE = "[(0, 0), (1 << 30, 0), (0, 1 << 30)]"
RING_10K = "[(round(1e6 * math.cos(2 * math.pi * i / 10000)), round(1e6 * math.sin(2 * math.pi * i / 10000))) for i in range(10000)]"
STAR_10K = (
    "[(round((1e6 if i % 2 else 5e5) * math.cos(2 * math.pi * i / 10000)),"
    " round((1e6 if i % 2 else 5e5) * math.sin(2 * math.pi * i / 10000))) for i in range(10000)]"
)


@pytest.mark.parametrize(
    "target, config, code, message",
    [
        # A 2^30 outline at step 1: billions of cells, inward and outward.
        (HUGE_TRIANGLE, "LegalizeConfig(1, 1)", "too_many_cells", "quadtree cells at step_size=1 (about "),
        (HUGE_TRIANGLE, "LegalizeConfig(1, 1, outward=True)", "too_many_cells", "quadtree cells at step_size=1 (about "),
        # Coarse blocks, but the acute corner's width violation crosses them and they would be
        # split to the explosion size of one unit along its whole length.
        (
            "[(0, 0), (1 << 30, 0), (0, 1 << 27)]",
            "LegalizeConfig(1 << 20, 1, min_width=1 << 22)",
            "too_many_cells",
            "quadtree cells at min_explode_size=1 (about ",
        ),
        # A width or notch far beyond the features makes every edge a candidate of every other.
        (RING_10K, "LegalizeConfig(1 << 16, 1, min_width=1500000)", "too_many_edge_pairs", "edge pairs in one width check at min_width=1500000"),
        (STAR_10K, "LegalizeConfig(1 << 12, 1, min_notch=1000000)", "too_many_edge_pairs", "edge pairs in one notch check at min_notch=1000000"),
    ],
    ids=["inward step", "outward step", "explosion", "width check", "notch check"],
)
def test_work_past_the_budget_is_refused(target, config, code, message):
    out = run_limited(
        f"""
        from zor_pux._core import LegalizeConfig
        try:
            core.legalize_polygon({target}, {config})
            print(json.dumps(["no error"]))
        except Exception as e:
            print(json.dumps([type(e).__name__, str(e)]))
        """
    )
    kind, text = json.loads(out)
    assert kind == "ValueError"
    first, help_line = text.split("\n")
    assert first.startswith(f"[legalize::{code}] legalization needs more than ")
    assert message in first
    assert help_line.startswith("  help: One ") and "or legalize the shape in smaller pieces." in help_line
    if "(about " in first:
        # The estimate is counted in 64 bits: a 2^30 outline at one unit needs more than 2^32 cells.
        estimate = int(first.split("(about ")[1].split()[0])
        assert estimate > 2**32 or "min_explode_size" in first


def test_what_the_call_is_given_is_united_whatever_its_size():
    # The union of the input was charged a unit of work for every 16th of a vertex against the first
    # region's allowance: a layer of 3.3 million rectangles (13.2 million vertices) was refused
    # before any of them was legalized. It is one boolean over the input; 12.8 million vertices (a
    # square with each corner repeated, which the union takes in a moment) are legalized.
    out = run_limited(
        """
        import numpy as np
        square = np.repeat(np.array([(0, 0), (1024, 0), (1024, 1024), (0, 1024)], np.int32), 3200000, axis=0)
        try:
            res = core.legalize_polygons([core.Polygon(square)], core.LegalizeConfig(16, 1, min_width=100))
            print(json.dumps([[(v.x, v.y) for v in p.vertices] for p in res]))
        except ValueError as e:
            print(str(e).splitlines()[0])
        """,
        cpu_seconds=20,
    )
    assert json.loads(out) == [[[0, 0], [1024, 0], [1024, 1024], [0, 1024]]], out


def test_a_comb_far_narrower_than_the_width_is_not_shrunk_without_end():
    # Whether a shape has room for the width at all is found by shrinking its outline by half the
    # width; a comb of 20,000 teeth on each side of its spine, 100 wide at a pitch of 200, under a
    # width of 100,000 sends a loop that deep round every tooth's tip, each crossing a thousand
    # others: minutes for the union engine. Such a shrink is not drawn; the call goes on to its
    # checks, which refuse the width by name.
    out = run_limited(
        """
        pts = []
        for i in range(20000):
            pts += [(200 * i, 0), (200 * i + 50, 0), (200 * i + 50, -50000), (200 * i + 150, -50000), (200 * i + 150, 0)]
        pts += [(4000000, 0), (4000000, 8000)]
        for i in reversed(range(20000)):
            pts += [(200 * i + 150, 8000), (200 * i + 150, 58000), (200 * i + 50, 58000), (200 * i + 50, 8000)]
        pts.append((0, 8000))
        try:
            core.legalize_polygon(pts, core.LegalizeConfig(4096, 1, min_width=100000))
            print("answered")
        except ValueError as e:
            print(str(e).splitlines()[0])
        """,
        cpu_seconds=30,
    )
    assert out.startswith("[legalize::too_many_edge_pairs] legalization needs more than "), out


# Large ordinary shapes, each in a child under the usual caps: their work grows with their size, and
# the limits grow with it. A ring of radius 1.1 mm drawn with 6,000 points a circle needs 4.4 million
# quadtree cells at step 16 (refused past 4,194,304 in one walk); the width check of a disc of radius
# 1 mm drawn with 100,000 points, under a width of 10 µm, tests about 200 pairs for each of its edges
# (refused past 16,777,216 in one check).
LARGE_SHAPES = {
    "ring of radius 1.1 mm": (
        "core.difference([core.Polygon(circle(1100250, 6000))], [core.Polygon(circle(1099750, 6000))])[0]",
        (16, 200),
    ),
    "disc of radius 1 mm, 100,000 points": ("core.Polygon(circle(1000000, 100000))", (4096, 10000)),
}


@pytest.mark.parametrize("name", list(LARGE_SHAPES))
def test_large_shapes_are_legalized_not_refused_for_their_size(name):
    shape, (step, width) = LARGE_SHAPES[name]
    out = run_limited(
        f"""
        import numpy as np
        def circle(r, n):
            a = np.arange(n) * 2 * np.pi / n
            return np.round(np.stack([r * np.cos(a), r * np.sin(a)], 1)).astype(np.int32)
        shape = {shape}
        try:
            res = core.legalize_polygon(shape, core.LegalizeConfig({step}, 1, min_width={width}))
            print(json.dumps([[(v.x, v.y) for v in shape.vertices], [[(v.x, v.y) for v in p.vertices] for p in res]]))
        except ValueError as e:
            print(json.dumps([str(e).splitlines()[0]]))
        """,
        cpu_seconds=60,
    )
    answer = json.loads(out)
    assert len(answer) == 2, answer[0]
    target = core.Polygon([tuple(v) for v in answer[0]])
    polys = [core.Polygon([tuple(v) for v in p]) for p in answer[1]]
    assert_legal_inside(polys, target, width)
    assert sum(p.area for p in polys) > 0.9 * target.area


def test_a_refused_cell_layer_leaves_the_cell_as_it_was():
    out = run_limited(
        f"""
        cell = core.Cell("top")
        cell.auto_check = False
        m1 = core.LayerId(7, 0)
        cell.add_shape(m1, core.Shape.polygon({HUGE_TRIANGLE}))
        cell.add_shape(core.LayerId(8, 0), core.Shape.rect(0, 0, 10, 10))
        try:
            core.legalize_cell_layer(cell, m1, core.Technology(), core.LegalizeConfig(1, 1))
            result = ["no error"]
        except Exception as e:
            result = [type(e).__name__, str(e).split(chr(10))[0]]
        shapes = [len(cell.get_shapes_on_layer(l)) for l in (m1, core.LayerId(8, 0))]
        print(json.dumps(result + [shapes, cell.get_shapes_on_layer(m1)[0].bounds()]))
        """
    )
    kind, first, shapes, bounds = json.loads(out)
    assert kind == "ValueError"
    assert first.startswith("[legalize::too_many_cells] legalization needs more than 4194304 quadtree cells")
    assert shapes == [1, 1]
    assert bounds == [0, 0, 1 << 30, 1 << 30]


# Calls whose every check stays inside its own budget, but that run many: a notch far beyond a
# 150k-wide pentagon in outward mode (each notch-fill round unites tens of thousands of ribbons, and
# the rounds repeat), which ran for two minutes. A width repair of a strip 2 mm long and
# 1.25 times the width wide at 20°, too narrow for any end that slope allows: its ends retreat box
# after growing box, and every iteration fixes and merges its quarter million blocks again. And a
# notch far beyond a 25-point star in outward mode: half a million ribbons of one notch check span
# the whole shape and cross each other everywhere, and the merge tree uniting them found tens of
# millions of crossings inside its results and ran out of 3 GB within one level. And a notch far
# beyond a triangle: the unions of that merge tree return outlines around tens of thousands of
# sliver holes between the crossing ribbons, and joining those holes to their outlines indexed each
# long side of a sliver once per row it spans, a hundred million entries for one union; eight such
# unions at once ran out of 3 GB before the level that made them was charged.
CALL_WORK_CASES = {
    "crossing ribbons of one notch check": (
        [[(122823, 87027), (92695, 103110), (111348, 131717), (54934, 110388), (79764, 165352), (49312, 146289),
          (35882, 179610), (26100, 107768), (-9441, 170964), (-4200, 128437), (-44992, 141553), (-46492, 117335),
          (-61978, 98654), (-21308, 80538), (-56195, 52878), (838, 65798), (-29074, 15550), (27759, 82144),
          (12674, -4096), (32613, 46397), (58723, -1199), (70104, 23923), (97681, 23524), (40710, 81171),
          (119909, 63957)]],
        "LegalizeConfig(160, 5, min_notch=167180, outward=True)",
        "a notch check at min_notch=167180",
    ),
    "sliver holes between crossing ribbons": (
        [[(828544, 544863), (374569, -942649), (-305381, -853754)]],
        "LegalizeConfig(640, 10, min_notch=795415)",
        "a notch check at min_notch=795415",
    ),
    "notch fill rounds": (
        [[(-11805, -19282), (-34466, -86970), (75531, -31379), (67795, -36349), (-67311, -66939)]],
        "LegalizeConfig(128, 1, min_width=1000000000, min_notch=222772, outward=True)",
        "a notch check at min_notch=222772",
    ),
    "width repair iterations": (
        [[(43, -117), (1879428, 683923), (1879342, 684158), (-43, 117)]],
        "LegalizeConfig(16, 1, min_width=200)",
        "a width repair at min_width=200",
    ),
}


@pytest.mark.parametrize("name", list(CALL_WORK_CASES))
def test_a_call_of_many_checks_is_refused_past_its_total_and_leaves_the_cell(name):
    polys, config, where = CALL_WORK_CASES[name]
    out = run_limited(
        f"""
        from zor_pux._core import LegalizeConfig
        cell = core.Cell("top")
        cell.auto_check = False
        m1 = core.LayerId(1, 0)
        for p in {polys!r}:
            cell.add_shape(m1, core.Shape.polygon(p))
        before = sorted(str(s.bounds()) for s in cell.get_shapes_on_layer(m1))
        try:
            core.legalize_cell_layer(cell, m1, core.Technology(), {config})
            result = ["no error", ""]
        except Exception as e:
            result = [type(e).__name__, str(e)]
        after = sorted(str(s.bounds()) for s in cell.get_shapes_on_layer(m1))
        print(json.dumps(result + [before == after, len(after)]))
        """
    )
    kind, text, unchanged, count = json.loads(out)
    assert kind == "ValueError", text
    first, help_line = text.split("\n")
    assert first.startswith("[legalize::too_much_work] legalization needs more than ")
    # The region's allowance: 201326592 units, or more for a region whose first pass costs much (the
    # strip's quarter million blocks), but at most four times that.
    limit = int(first.split("needs more than ")[1].split()[0])
    assert 201326592 <= limit <= 4 * 201326592
    assert f"{limit} units of work for one region in all its width and notch checks and repairs together (" in first
    assert where in first and first.endswith("went past it)")
    # The total is counted in 64 bits and reported past the limit.
    assert int(first.split("together (")[1].split()[0]) > limit
    assert help_line.startswith("  help: Each connected region a legalization call legalizes may spend 201326592 "
                                f"units of work in all its checks and repairs together, or 16 times what its first "
                                f"width scan, fix and merge took where that is more, up to 805306368 ({limit} for "
                                f"this one)")
    # The advice names only what a caller can set: the iteration limit is no setting of LegalizeConfig.
    assert "max_iterations" not in help_line and "or legalize the shape in smaller pieces." in help_line
    assert unchanged and count == len(polys)


def test_bars_across_the_coordinate_range_are_legalized_not_repaired_without_end():
    # A steep bar whose edges climb more than 2^31 beside two flat ones, at step 65536: containment
    # tests wrapped the edges' heights to 32 bits, found thousands of width violations along the
    # steep bar, and the repair exploded blocks down to the grid until the call's budget (or 3 GB)
    # ran out. The bars are two regions, one of them the steep bar staircased on the grid.
    bars = [
        [(-392580113, 901482563), (1514502374, 901482563), (1514502374, 1437168334), (-392580113, 1437168334)],
        [(2041533709, -1887377272), (2042061219, -1887215678), (1172098553, 952689423), (1171571043, 952527829)],
        [(-936386014, -913850265), (72719545, -913850265), (72719545, -874248064), (-936386014, -874248064)],
    ]
    out = run_limited(
        f"""
        from zor_pux._core import LegalizeConfig, Polygon, legalize_polygons
        found = legalize_polygons([Polygon(p) for p in {bars!r}], LegalizeConfig(65536, 1, min_width=69134))
        print(json.dumps(sorted([len(p.vertices), p.area] for p in found)))
        """
    )
    (small, small_area), (steep, _) = json.loads(out)
    assert small == 4 and steep > 10000
    assert small_area > 0


def test_pruning_unites_thin_parts_whose_ribbons_all_overlap():
    # A disc, a star, bars and a crossing polygon under a min_width of 282,064 at step 2^18: the
    # ribbons of the target's every edge overlap one another by the hundred thousand. Grouping them
    # to prune the largest of each group examined every pair (minutes, then refused once charged);
    # the pruning unites them instead, and nothing of the layer is as wide as the width.
    star = [(-437032, -520636), (-631752, -484585), (-457703, -390127), (-739317, -459467), (-517691, -272393),
            (-654797, -316065), (-611125, -178959), (-805020, -413973), (-728859, -118971), (-816902, -252518),
            (-859368, -98300), (-908128, -212776), (-989877, -118971), (-982130, -279703), (-1107611, -178959),
            (-893775, -486229), (-1201045, -272393), (-904954, -497409), (-1261033, -390127), (-930122, -509430),
            (-1281704, -520636), (-1061141, -552594), (-1261033, -651145), (-948428, -566015), (-1201045, -768879),
            (-1038546, -699814), (-1107611, -862313), (-931155, -661526), (-989877, -922301), (-885466, -685410),
            (-859368, -942972), (-803255, -874922), (-728859, -922301), (-830192, -577898), (-611125, -862313),
            (-641405, -738599), (-517691, -768879), (-730940, -586073), (-457703, -651145), (-552710, -569206)]
    crossing = [(-777421, 920901), (-74573, 404387), (-71925, 530949), (599760, 376445), (912018, -462869),
                (-346949, -438709), (353628, -131965), (-184181, 806386), (-408193, 422263), (-129471, -155528)]
    disc = [(-531879 + round(139689 * math.cos(2 * math.pi * k / 2000)),
             -660151 + round(139689 * math.sin(2 * math.pi * k / 2000))) for k in range(2000)]
    bars = [(-654546, -901886, -579189, -112104), (-155605, -241772, 809878, -29617), (-963989, -300017, -447815, 751442),
            (353684, -768736, 503423, -664855)]
    out = run_limited(
        f"""
        cell = core.Cell("top")
        cell.auto_check = False
        m2 = core.LayerId(2, 0)
        for p in [{star!r}, {crossing!r}, {disc!r}]:
            cell.add_shape(m2, core.Shape.polygon(p))
        for b in {bars!r}:
            cell.add_shape(m2, core.Shape.rect(*b))
        tech = core.Technology()
        tech.add_rule(core.DrcRule.min_width("W", m2, 282064))
        try:
            print(len(core.legalize_cell_layer(cell, m2, tech).get_shapes_on_layer(m2)))
        except ValueError as e:
            print(str(e).splitlines()[0])
        """,
        cpu_seconds=30,
    )
    assert out == "0\n", out


def test_pruning_unites_crowded_ribbons_that_do_not_overlap():
    # A ring of 20,000 vertices but only 1,400 grid points (radius 177) at min_width 10: 160,000
    # ribbons crowd one another without overlapping. Grouping them put each of 38 million candidate
    # pairs through a boolean overlap test (a minute and a half, then refused once charged); united
    # in one call they answer, the disc kept inside its outline.
    out = run_limited(
        """
        ring = [(round(177 * math.cos(2 * math.pi * k / 20000)), round(177 * math.sin(2 * math.pi * k / 20000)))
                for k in range(20000)]
        try:
            res = core.legalize_polygon(ring, core.LegalizeConfig(10, 5, min_width=10))
            print(json.dumps([[(v.x, v.y) for v in p.vertices] for p in res]))
        except ValueError as e:
            print(str(e).splitlines()[0])
        """,
        cpu_seconds=30,
    )
    ring = [(round(177 * math.cos(2 * math.pi * k / 20000)), round(177 * math.sin(2 * math.pi * k / 20000)))
            for k in range(20000)]
    assert out.startswith("[["), out
    polys = [core.Polygon([tuple(v) for v in p]) for p in json.loads(out)]
    assert_legal_inside(polys, core.Polygon(ring), 10)
    octilinear_on_grid(polys, 5)
    assert sum(p.area for p in polys) > 0.9 * core.Polygon(ring).area


# Rescans of the repair that look only near the blocks the last fix changed, each in a child whose
# CPU cap ends a run that does not: coarse blocks (step 64,000) on a star a billion units out, where
# the few blocks a violation touches span millions of width-sized cells and every rescan used to look
# each edge up cell by cell against them (minutes of CPU); and a 45-point star about 1.8 mm across at
# step 2,560 and a width of 5, whose fix touched 65 such blocks: those were filed into the four
# million cells the grid allows, and each of the outline's long edges walked all of them (a minute
# for one rescan, uncharged; the star at full size gave no answer in ten minutes).
RESCAN_CASES = {
    "few huge blocks": (
        [(-410906284, 1188786954), (-557561046, 1298286418), (-503277021, 1473074851), (-851699237, 1247787637),
         (-745106751, 1648774434), (-894565743, 1227723531), (-1044024735, 1648774434), (-1131472183, 1514860694),
         (-1285854465, 1473074851), (-1097310553, 1254662736), (-1378225202, 1188786954), (-946541325, 1171899064),
         (-1285854465, 904499057), (-1094973264, 912949665), (-1044024735, 728799474), (-894565743, 943720572),
         (-745106751, 728799474), (-753054974, 994014090), (-503277021, 904499057), (-691672772, 1122863031)],
        (64000, 1000, 1000),
        8,
    ),
    "dozens of large blocks": (
        [(round(x / 30), round(y / 30)) for x, y in [
            (43449953, 36714353), (27060910, 38291907), (42380236, 44325782), (21173736, 39090853),
            (39253965, 51347503), (31413183, 49785136), (34313351, 57235497), (24022617, 48851467),
            (27941177, 61533583), (17648618, 42292925), (20631137, 63908758), (16591709, 58354176),
            (12949589, 64177004), (12125176, 51597775), (5491672, 62317537), (3648431, 57823894),
            (-1164799, 58474421), (9930801, 42416966), (-6504103, 52945410), (5652927, 42128805),
            (-10112570, 46158871), (-4907520, 41123531), (-11710627, 38640603), (10690502, 36354543),
            (-11174463, 30973096), (2182374, 31744829), (-8545617, 23750401), (13929293, 35329028),
            (-4027764, 17532110), (13961581, 34315168), (2029068, 12799994), (11108490, 25013281),
            (9155617, 9920682), (14701249, 25917637), (16799742, 9117252), (19757468, 14474771),
            (24369201, 10451952), (24907621, 18114834), (31277540, 13821373), (24468519, 27127003),
            (36989522, 18964465), (17589245, 35618823), (41062604, 25482759), (35327027, 31125400),
            (43181216, 32871238)]],
        (2560, 5, 5),
        20,
    ),
}


@pytest.mark.parametrize("name", list(RESCAN_CASES))
def test_repair_rescans_only_near_the_blocks_it_changed(name):
    star, (step, grid, width), cpu_seconds = RESCAN_CASES[name]
    out = run_limited(
        f"""
        res = core.legalize_polygon({star}, core.LegalizeConfig({step}, {grid}, min_width={width}))
        print(json.dumps([[(v.x, v.y) for v in p.vertices] for p in res]))
        """,
        cpu_seconds=cpu_seconds,
    )
    polys = [core.Polygon([tuple(v) for v in p]) for p in json.loads(out)]
    assert polys
    octilinear_on_grid(polys, grid)
    assert core.difference(polys, [core.Polygon(star)]) == []
