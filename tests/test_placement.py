"""Rule-aware placement from Python: the add warnings, Gap, relative placement, the cache
functions and the library's rejecting add."""

import os
import random
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest

from zor_pux._core import (
    I32_MAX,
    Cell,
    CellId,
    DrcRule,
    EndStyle,
    Gap,
    Instance,
    LayerId,
    Library,
    Orientation,
    Polygon,
    Rectangle,
    Shape,
    Technology,
    Vertex,
    difference,
    is_legal_placement,
    max_legal_translation,
    rebuild_interaction_cache,
    run_drc,
)

M1, M2, V1 = LayerId(1), LayerId(2), LayerId(3)
ILLEGAL = (
    "placement is illegal \u2014 the footprint overlaps a forbidden region; check that the gap "
    "satisfies the DRC spacing rules for these layers"
)


def rect(x1, y1, x2, y2):
    return Shape.rect(x1, y1, x2, y2)


def square(n):
    return Polygon([Vertex(0, 0), Vertex(n, 0), Vertex(n, n), Vertex(0, n)])


def tech_with(*rules):
    t = Technology()
    for r in rules:
        t.add_rule(r)
    return t


def spacing_tech():
    return tech_with(DrcRule.min_spacing_intra("M1.S", M1, 50), DrcRule.min_spacing_inter("M12.S", M1, M2, 40))


def shape_box(shape):
    r = repr(shape)
    inside = r[r.index("(", r.index("(") + 1) + 1 : r.index(")")]
    return tuple(int(v) for v in inside.split(","))


# --- warnings on add ----------------------------------------------------------------------------


def add_through_two_frames(cell, layer, shape):
    def inner():
        cell.add_shape(layer, shape)

    def outer():
        inner()

    outer()  # stack level 3 names this line


ADD_LINE = add_through_two_frames.__code__.co_firstlineno + 7


def test_add_warns_new_violations_with_text_and_stacklevel():
    cell = Cell("c", tech=tech_with(DrcRule.min_spacing_intra("M1.S", M1, 50)))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        cell.add_shape(M1, rect(0, 0, 100, 100))
        assert caught == []
        add_through_two_frames(cell, M1, rect(120, 0, 200, 100))
    assert len(caught) >= 1
    for w in caught:
        assert w.category is UserWarning
        assert (w.filename, w.lineno) == (__file__, ADD_LINE)
        text = str(w.message)
        assert text.startswith("DRC [M1.S] L1:0  actual=")
        assert "  required=50  \u2014 " in text
        assert "\u2194" not in text
    # The same violation is not repeated by the next add far away.
    with warnings.catch_warnings(record=True) as again:
        warnings.simplefilter("always")
        cell.add_shape(M1, rect(1000, 0, 1100, 100))
    assert again == []


def test_inter_layer_warning_has_the_arrow_part():
    cell = Cell("c", tech=tech_with(DrcRule.min_spacing_inter("X", M1, M2, 40)))
    cell.add_shape(M1, rect(0, 0, 100, 100))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        cell.add_shape(M2, rect(110, 0, 200, 100))
    assert [str(w.message).split("  actual=")[0] for w in caught][:1] == ["DRC [X] L1:0 \u2194 L2:0"]


def test_check_switch_and_cells_without_technology():
    plain = Cell("p")
    checked = Cell("c", tech=tech_with(DrcRule.min_spacing_intra("S", M1, 50)))
    checked.add_shape(M1, rect(0, 0, 100, 100))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        for check in (None, True, False):
            plain.add_shape(M1, rect(0, 0, 10, 10), check=check)
        checked.add_shape(M1, rect(110, 0, 200, 100), check=False)
        checked.auto_check = False
        checked.add_shape(M1, rect(-100, 0, -10, 100))
    # Only the explicit check=True on the cell without a technology says anything: that it
    # checked nothing.
    assert [str(w.message).split(":")[0] for w in caught] == ["cell 'p'"]
    assert len(plain.get_shapes_on_layer(M1)) == 3
    with pytest.raises(TypeError):
        plain.add_shape(M1, Rectangle(0, 0, 1, 1))
    with pytest.raises(TypeError):
        plain.add_shape(M1, rect(0, 0, 1, 1), check=1)


def test_warnings_as_errors_keep_the_shape():
    cell = Cell("c", tech=tech_with(DrcRule.min_spacing_intra("S", M1, 50)))
    cell.add_shape(M1, rect(0, 0, 100, 100))
    with warnings.catch_warnings():
        warnings.simplefilter("error", UserWarning)
        with pytest.raises(UserWarning, match=r"^DRC \[S\] L1:0"):
            cell.add_shape(M1, rect(110, 0, 200, 100))
    assert len(cell.get_shapes_on_layer(M1)) == 2


def test_add_shape_with_enclosure_ring_and_range():
    cell = Cell("c")
    cell.add_shape_with_enclosure(V1, rect(0, 0, 20, 20), M1, 10)
    (ring,) = cell.get_shapes_on_layer(M1)
    assert repr(ring) == repr(Shape.polygon([(-10, -10), (30, -10), (30, 30), (-10, 30)]))
    with pytest.raises(OverflowError):
        cell.add_shape_with_enclosure(V1, rect(0, 0, 20, 20), M1, -1)
    # A ring that would leave the coordinate range adds nothing, not even the inner shape.
    with pytest.raises(ValueError, match="32-bit coordinate range"):
        cell.add_shape_with_enclosure(V1, rect(2**31 - 100, 0, 2**31 - 1, 20), M1, 1000)
    assert len(cell.get_shapes_on_layer(V1)) == 1


def test_squares_inside_the_slots_of_a_large_merged_plane_are_judged_by_the_slot_edges():
    # The plane grown by the spacing rule is one region with a hole per slot, joined by slits, that
    # the placement queries read in bounded pieces cut from it: in slots all over the plane, a
    # square well inside is legal and one nearer a slot edge than the rule is not.
    tech = tech_with(DrcRule.min_spacing_intra("M1.S", M1, 50))
    lib = Library("lib")
    lib.set_technology(tech)
    top = lib.create_cell("top")
    slots = [Rectangle(i * 1000 + 200, j * 1000 + 200, i * 1000 + 800, j * 1000 + 800)
             for i in range(40) for j in range(40)]
    (plane,) = difference([Rectangle(0, 0, 40_000, 40_000)], slots)
    lib.add_shape_to_cell(top, M1, Shape.polygon(plane))
    for i, j in [(0, 0), (3, 17), (20, 20), (39, 38), (39, 39)]:
        lib.add_shape_to_cell(top, M1, rect(i * 1000 + 300, j * 1000 + 300, i * 1000 + 700, j * 1000 + 700))
        with pytest.raises(ValueError, match="shape_rejected"):
            lib.add_shape_to_cell(top, M1, rect(i * 1000 + 220, j * 1000 + 300, i * 1000 + 240, j * 1000 + 700))


# --- Gap and relative placement -----------------------------------------------------------------


def test_gap_reprs_and_no_constructor():
    assert repr(Gap.from_drc(-3)) == "Gap.from_drc(-3)"
    assert repr(Gap.from_aabb(0)) == "Gap.from_aabb(0)"
    with pytest.raises(TypeError):
        Gap()
    with pytest.raises(OverflowError):
        Gap.from_aabb(2**31)


def anchored_cell(tech=None):
    cell = Cell("c", tech=tech) if tech else Cell("c")
    cell.add_shape(M1, rect(0, 0, 100, 50), check=False)
    return cell, cell.get_shapes_on_layer(M1)[0]


@pytest.mark.parametrize(
    "side, align, box",
    [
        ("RIGHT", "Centre", (110, 20, 130, 30)),
        ("left", "begin", (-30, 0, -10, 10)),
        ("Top", "FINISH", (80, 60, 100, 70)),
        ("bottom", "center", (40, -20, 60, -10)),
    ],
)
def test_side_and_align_words(side, align, box):
    cell, anchor = anchored_cell()
    placed = cell.place_relative(anchor, M1, M2, (20, 10), side, align, gap=10)
    assert shape_box(placed) == box


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(side="Right "), "invalid side 'right ': expected one of left, right, top, bottom"),
        (dict(side="right", align="middle"), "invalid align 'middle': expected one of center, start, end"),
        (dict(side="right", gap=None), "gap=None requires a Technology attached to the cell; pass an explicit gap or attach a tech"),
    ],
)
def test_place_relative_errors(kwargs, message):
    cell, anchor = anchored_cell()
    with pytest.raises(ValueError) as e:
        cell.place_relative(anchor, M1, M2, (20, 10), **kwargs)
    assert str(e.value) == message
    assert len(cell.get_layers()) == 1


def test_anchor_kinds_and_instance_errors():
    cell, anchor = anchored_cell()
    for bad in (Rectangle(0, 0, 1, 1), square(3), 5, cell):
        with pytest.raises(TypeError) as e:
            cell.place_relative(bad, M1, M2, (20, 10), "right", gap=0)
        assert str(e.value) == "anchor must be a Shape, Cell, or Instance"
    inst = Instance("u", CellId(0), 0, 0, Orientation.R0)
    with pytest.raises(ValueError) as e:
        cell.place_relative(inst, M1, M2, (20, 10), "right", gap=0)
    assert str(e.value) == "anchoring to an Instance requires lib= so its master cell can be resolved"
    with pytest.raises(ValueError) as e:
        cell.place_relative(inst, M1, M2, (20, 10), "right", gap=0, lib=Library("empty"))
    assert str(e.value) == "anchor Instance refers to a cell not found in the library"
    with pytest.raises(TypeError):
        cell.place_relative(anchor, M1, M2, [20, 10], "right", gap=0)
    with pytest.raises(TypeError):
        cell.place_relative(anchor, M1, M2, (20, 10), "right", gap="5")


@pytest.mark.parametrize(
    "gap, box",
    [
        (np.int64(10), (110, 0, 130, 10)),
        (np.int32(-5), (95, 0, 115, 10)),
        (np.uint8(3), (103, 0, 123, 10)),
        (True, (101, 0, 121, 10)),
        (False, (100, 0, 120, 10)),
    ],
)
def test_gap_takes_any_integer_with_index(gap, box):
    cell, anchor = anchored_cell()
    assert shape_box(cell.place_relative(anchor, M1, M2, (20, 10), "right", "start", gap=gap)) == box


@pytest.mark.parametrize("gap, error", [(2.0, TypeError), ("5", TypeError), (np.int64(2**31), OverflowError)])
def test_gap_refuses_non_integers_and_wide_integers(gap, error):
    cell, anchor = anchored_cell()
    with pytest.raises(error) as e:
        cell.place_relative(anchor, M1, M2, (20, 10), "right", gap=gap)
    if error is TypeError:
        assert str(e.value).startswith("argument 'gap': failed to extract GapArg (one of: Gap, Int)")
    assert cell.get_shapes_on_layer(M2) == []


def test_gap_none_reads_the_largest_rule():
    tech = tech_with(DrcRule.min_spacing_inter("A", M1, M2, 50), DrcRule.min_spacing_inter("B", M2, M1, 80))
    cell, anchor = anchored_cell(tech)
    placed = cell.place_relative(anchor, M1, M2, (20, 10), "right", "start")
    assert shape_box(placed) == (180, 0, 200, 10)

    only_intra = tech_with(DrcRule.min_spacing_intra("S", M1, 30))
    cell, anchor = anchored_cell(only_intra)
    with pytest.raises(ValueError) as e:
        cell.place_relative(anchor, M1, M2, (20, 10), "right")
    assert str(e.value) == (
        "no MinSpacing rule found for layers LayerId { layer: 1, datatype: 0 } / "
        "LayerId { layer: 2, datatype: 0 }; pass an explicit gap"
    )
    assert shape_box(cell.place_relative(anchor, M1, M1, (20, 10), "right", "start")) == (130, 0, 150, 10)


def test_drc_gap_slides_and_illegal_spot_is_refused():
    tech = tech_with(DrcRule.min_spacing_inter("S", M1, M2, 40))
    cell, anchor = anchored_cell(tech)
    cell.ensure_layer(M2)
    rebuild_interaction_cache(cell, tech)
    # from_drc(0) first sits at the anchor's edge, inside the keep-out: no slide, refused.
    with pytest.raises(ValueError) as e:
        cell.place_relative(anchor, M1, M2, (20, 10), "right", gap=Gap.from_drc(0))
    assert str(e.value) == ILLEGAL
    # An anchor wider than the cached region: the slide brings the shape back to the keep-out
    # (M1 grown by 40 ends at 140) plus its gap.
    wide = rect(0, 0, 300, 50)
    slid = cell.place_relative(wide, M1, M2, (20, 10), "right", "start", gap=Gap.from_drc(5))
    assert shape_box(slid) == (145, 0, 165, 10)
    fixed = cell.place_relative(anchor, M1, M2, (20, 10), "top", "start", gap=45)
    assert shape_box(fixed) == (0, 95, 20, 105)


def test_place_instance_relative():
    tech = tech_with(DrcRule.min_spacing_inter("S", M1, M2, 20))
    lib = Library("l")
    lib.set_technology(tech)
    a = lib.create_cell("a")
    lib.add_shape_to_cell_unchecked(a, M1, rect(0, 0, 100, 100))
    b = lib.create_cell("b")
    lib.add_shape_to_cell_unchecked(b, M2, rect(0, 0, 50, 50))
    top = Cell("top")
    anchor = lib.get_cell_by_name("a")
    with pytest.raises(ValueError) as e:
        top.place_instance_relative(anchor, b, "u1", "right")
    assert str(e.value) == "place_instance_relative requires a lib= argument"
    missing = CellId(4)
    assert top.place_instance_relative(anchor, missing, "u0", "right", lib=lib) is None
    # gap=None slides the child onto the spacing boundary; gap=0 puts the keep-out boxes edge to edge.
    slid = top.place_instance_relative(anchor, b, "u1", "right", "start", lib=lib)
    assert (slid.name, slid.x, slid.y) == ("u1", 120, 0)
    edge = top.place_instance_relative(anchor, b, "u2", "top", "start", gap=0, lib=lib)
    assert (edge.x, edge.y) == (0, 140)


# --- cache functions ----------------------------------------------------------------------------


def cached_cell():
    tech = tech_with(DrcRule.min_spacing_inter("S", M1, M2, 100))
    cell = Cell("c")
    cell.add_shape(M1, rect(0, 0, 100, 100))
    cell.ensure_layer(M2)
    rebuild_interaction_cache(cell, tech)
    rebuild_interaction_cache(cell, tech)
    return cell


def test_is_legal_placement_and_sentinels():
    cell = cached_cell()
    fp = square(20)
    assert is_legal_placement(fp, (200, 0), cell, M2)
    assert not is_legal_placement(fp, (199, 0), cell, M2)
    assert is_legal_placement(fp, (0, 0), cell, V1)
    assert max_legal_translation(fp, (300, 0), 1, 0, cell, M2) == I32_MAX == 2147483647
    assert max_legal_translation(fp, (300, 0), -1, 0, cell, M2) == 100
    assert max_legal_translation(fp, (300, 0), -1000, 0.5, cell, M2) == 100
    assert max_legal_translation(fp, (150, 0), -1, 0, cell, M2) == 0  # overlapping
    assert max_legal_translation(fp, (200, 0), -1, 0, cell, M2) == 0  # touching
    assert max_legal_translation(fp, (0, 0), 1, 0, cell, V1) == I32_MAX


def test_travel_sees_the_blocker_in_the_asked_direction():
    tech = tech_with(DrcRule.min_spacing_inter("S", M1, M2, 10))
    cell = Cell("c")
    cell.add_shape(M1, rect(-100, 0, -40, 20))
    cell.add_shape(M1, rect(100, 0, 200, 20))
    cell.ensure_layer(M2)
    rebuild_interaction_cache(cell, tech)
    fp = square(20)
    assert max_legal_translation(fp, (0, 0), -1, 0, cell, M2) == 30
    assert max_legal_translation(fp, (0, 0), 1, 0, cell, M2) == 70


def test_library_add_rejects_with_code_and_help():
    tech = tech_with(DrcRule.min_spacing_inter("S", M1, M2, 100))
    lib = Library("l")
    lib.set_technology(tech)
    cid = lib.create_cell("top")
    lib.add_shape_to_cell_unchecked(cid, M1, rect(0, 0, 100, 100))
    lib.add_shape_to_cell_unchecked(cid, M2, rect(1000, 0, 1010, 10))
    lib.rebuild_cache_for_cell(cid)
    with pytest.raises(ValueError) as e:
        lib.add_shape_to_cell(cid, M2, rect(150, 0, 160, 10))
    text = str(e.value)
    head, help_line = text.split("\n  help: ", 1)
    assert head == (
        "[drc::shape_rejected] shape rejected on layer LayerId { layer: 2, datatype: 0 } in cell 'top': "
        "violates DRC constraints"
    )
    lib.add_shape_to_cell(cid, M2, rect(300, 0, 310, 10))
    # The help's example is a call that exists: run as written on a copy of the cell, it places the
    # rectangle beside the anchor at the spacing rule's gap.
    intro, example = help_line.split("\n")
    assert "`Cell.place_relative`" in intro
    cell = lib.get_cell_by_name("top")
    anchor = cell.get_shapes_on_layer(M1)[0]
    placed = eval(
        example.strip(), {"cell": cell, "existing_shape": anchor, "existing_layer": M1, "layer": M2, "w": 10, "h": 10}
    )
    assert placed.bounds() == (200, 45, 210, 55)


# --- property: relative placement with the rule's gap breaks no spacing rule --------------------


def spacing_violations(cell, tech):
    return sorted(
        (v.rule_name, round(v.actual, 3)) for v in run_drc(cell, tech) if "S" in v.rule_name
    )


@pytest.mark.parametrize("seed", range(12))
def test_place_relative_gap_none_adds_no_spacing_violation(seed):
    rng = random.Random(seed)
    tech = tech_with(DrcRule.min_spacing_inter("M12.S", M1, M2, rng.choice([20, 35, 60])))
    cell = Cell("c", tech=tech)
    for _ in range(rng.randint(1, 8)):
        x, y = rng.randint(-500, 500), rng.randint(-500, 500)
        cell.add_shape(M1, rect(x, y, x + rng.randint(10, 200), y + rng.randint(10, 200)), check=False)
    cell.ensure_layer(M2)
    for _ in range(10):
        rebuild_interaction_cache(cell, tech)
        before = spacing_violations(cell, tech)
        anchor = rng.choice(cell.get_shapes_on_layer(M1))
        size = (rng.randint(5, 120), rng.randint(5, 120))
        side = rng.choice(["left", "right", "top", "bottom"])
        align = rng.choice(["center", "start", "end"])
        try:
            cell.place_relative(anchor, M1, M2, size, side, align)
        except ValueError as e:
            assert str(e) == ILLEGAL
            continue
        assert spacing_violations(cell, tech) == before


def test_anchor_without_keep_out_uses_its_geometry():
    # A script-built cell never grows a keep-out: its shapes' box anchors instead.
    other = Cell("other")
    other.add_shape(M1, rect(10, 20, 30, 40))
    cell = Cell("c")
    placed = cell.place_relative(other, M1, M1, (5, 5), "right", "start", gap=2)
    assert shape_box(placed) == (32, 20, 37, 25)
    with pytest.raises(ValueError) as e:
        cell.place_relative(Cell("empty"), M1, M1, (5, 5), "right", gap=2)
    assert str(e.value) == "the anchor has an empty box: it holds no shapes and no keep-out"
    assert len(cell.get_shapes_on_layer(M1)) == 1
    lib = Library("l")
    lib.set_technology(tech_with(DrcRule.min_spacing_intra("S", M1, 5)))
    child = lib.create_cell("child")
    lib.add_shape_to_cell_unchecked(child, M1, rect(0, 0, 10, 10))
    assert cell.place_instance_relative(other, child, "u", "right", "start", gap=0, lib=lib).x == 35
    assert cell.place_instance_relative(Cell("empty"), child, "v", "right", lib=lib) is None


# --- round paths, the coordinate range and travel past paths -----------------------------------


def flat_shapes(lib, cell, layer):
    """The shapes on `layer` of the cell with its instances expanded."""
    return lib.flatten(lib.add_cell(cell)).get_shapes_on_layer(layer)


@pytest.mark.parametrize(
    "end, wire_at, beside_at",
    [(EndStyle.Square, (125, 50), (10, 10)), (EndStyle.Round, (126, 50), (11, 9))],
)
def test_instance_placement_judges_round_paths_by_their_box(end, wire_at, beside_at):
    # A straight Square path is its own box; the box of a Round one reaches one unit further, so
    # judged by its box it lands one unit off the Square spots. A child holding the path slides
    # onto the anchor's spacing boundary (its box then starts at x = 120); a child placed beside
    # an anchor holding the path (a cell or an instance) slides onto the path.
    lib = Library("l")
    lib.set_technology(tech_with(DrcRule.min_spacing_inter("S", M1, M2, 20), DrcRule.min_spacing_intra("W", M1, 50)))
    a = lib.create_cell("a")
    lib.add_shape_to_cell_unchecked(a, M1, rect(0, 0, 100, 100))
    wire = lib.create_cell("wire")
    lib.add_shape_to_cell_unchecked(wire, M2, Shape.path([(0, 0), (50, 0)], 10, end))
    top = Cell("top")
    placed = top.place_instance_relative(lib.get_cell_by_name("a"), wire, "u", "right", lib=lib)
    assert (placed.x, placed.y) == wire_at

    rail = lib.create_cell("rail")
    lib.add_shape_to_cell_unchecked(rail, M1, Shape.path([(0, 0), (0, 100)], 20, end))
    b = lib.create_cell("b")
    lib.add_shape_to_cell_unchecked(b, M2, rect(0, 0, 50, 50))
    beside = top.place_instance_relative(lib.get_cell_by_name("rail"), b, "v", "right", "start", lib=lib)
    assert (beside.x, beside.y) == beside_at
    over = Instance("r", rail, 0, 0, Orientation.R0)
    again = top.place_instance_relative(over, b, "w", "right", "start", lib=lib)
    assert (again.x, again.y) == beside_at
    assert len(flat_shapes(lib, top, M2)) == 3


LIMIT = 2**31 - 1


@pytest.mark.parametrize(
    "anchor, size, side, gap",
    [
        ((LIMIT - 100, 0, LIMIT, 10), (20, 10), "right", 0),
        ((LIMIT - 10, 0, LIMIT, 10), (20, 10), "right", 0),
        ((0, 0, 100, 10), (LIMIT, 10), "right", 0),
        ((0, 0, 100, 10), (LIMIT, 10), "left", 10),
        ((0, -(2**31) + 5, 100, 10), (20, 10), "bottom", 0),
        ((0, 0, 100, LIMIT - 5), (20, 10), "top", 10),
        ((0, 0, 100, 10), (20, 10), "right", LIMIT),
    ],
)
def test_place_relative_outside_the_coordinate_range_adds_nothing(anchor, size, side, gap):
    cell = Cell("c")
    cell.add_shape(M1, rect(*anchor), check=False)
    a = cell.get_shapes_on_layer(M1)[0]
    with pytest.raises(ValueError) as e:
        cell.place_relative(a, M1, M2, size, side, "start", gap=gap)
    assert str(e.value) == "the placed shape would leave the 32-bit coordinate range; nothing was added"
    assert cell.get_shapes_on_layer(M2) == []


def test_place_relative_reaches_the_coordinate_limits_exactly():
    cell = Cell("c")
    cell.add_shape(M1, rect(LIMIT - 120, 0, LIMIT - 20, 10), check=False)
    a = cell.get_shapes_on_layer(M1)[0]
    assert shape_box(cell.place_relative(a, M1, M2, (20, 10), "right", "start", gap=0)) == (LIMIT - 20, 0, LIMIT, 10)
    # A tall box centred on a short anchor: the leftover splits evenly below and above.
    assert shape_box(cell.place_relative(a, M1, M2, (5, LIMIT), "left", gap=0)) == (
        LIMIT - 125, -1073741818, LIMIT - 120, 1073741829)


def test_place_instance_relative_outside_the_coordinate_range_adds_nothing():
    lib = Library("l")
    lib.set_technology(tech_with(DrcRule.min_spacing_intra("S", M1, 5)))
    child = lib.create_cell("child")
    lib.add_shape_to_cell_unchecked(child, M1, rect(0, 0, 10, 10))  # keep-out (-5, -5, 15, 15)
    top = Cell("top")
    near_limit = Cell("edge")
    near_limit.add_shape(M1, rect(LIMIT - 50, 0, LIMIT - 25, 10))
    # Gap 5 puts the child's keep-out exactly at the limit; one more leaves the range.
    for gap, x in [(0, LIMIT - 20), (5, LIMIT - 15), (6, None), (Gap.from_drc(6), None)]:
        if x is None:
            with pytest.raises(ValueError) as e:
                top.place_instance_relative(near_limit, child, "u", "right", "start", gap=gap, lib=lib)
            assert str(e.value) == "the placed instance would leave the 32-bit coordinate range; nothing was added"
        else:
            assert top.place_instance_relative(near_limit, child, "u", "right", "start", gap=gap, lib=lib).x == x
    assert len(flat_shapes(lib, top, M1)) == 2


def l_path_cell(end):
    # An L of width 20: a leg up x = 0 from y = 0 to 1000, then a leg right to x = 1000. Paths
    # are not grown by the spacing, so M2's forbidden region is the path itself.
    tech = tech_with(DrcRule.min_spacing_inter("S", M1, M2, 10))
    cell = Cell("c")
    cell.add_shape(M1, Shape.path([(0, 0), (0, 1000), (1000, 1000)], 20, end))
    cell.ensure_layer(M2)
    rebuild_interaction_cache(cell, tech)
    return cell


def brute_travel(cell, fp, start, step):
    x, y = start
    for n in range(1, 4000):
        if not is_legal_placement(fp, (x + n * step[0], y + n * step[1]), cell, M2):
            return n - 1
    return I32_MAX


@pytest.mark.parametrize("end", [EndStyle.Butt, EndStyle.Square])
@pytest.mark.parametrize(
    "start, step",
    [((1500, 500), (-1, 0)), ((500, 500), (-1, 0)), ((500, 500), (0, 1)), ((500, -200), (0, 1)), ((-300, 1200), (1, 0))],
)
def test_travel_past_a_path_follows_its_pieces(end, start, step):
    cell = l_path_cell(end)
    fp = square(20)
    assert max_legal_translation(fp, start, step[0], step[1], cell, M2) == brute_travel(cell, fp, start, step)


def test_drc_gap_slides_onto_a_path_leg_not_its_box():
    cell = l_path_cell(EndStyle.Butt)
    # The anchor's box puts the first spot at x = 1485; the vertical leg ends at x = 10.
    placed = cell.place_relative(rect(0, 500, 1480, 520), M1, M2, (20, 20), "right", "start", gap=Gap.from_drc(5))
    assert shape_box(placed) == (15, 500, 35, 520)


# --- the library's cache upkeep -------------------------------------------------------------------


def run_limited(code, limit_mb, cpu_s=None):
    """Runs `code` in a child interpreter whose address space (and, when given, processor time)
    is capped, so that a blow-up ends the child rather than the test run; returns the completed
    process."""
    prelude = textwrap.dedent(
        f"""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, ({limit_mb} << 20, {limit_mb} << 20))
        """
    )
    if cpu_s is not None:
        prelude += f"resource.setrlimit(resource.RLIMIT_CPU, ({cpu_s}, {cpu_s}))\n"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run(
        [sys.executable, "-c", prelude + textwrap.dedent(code)], capture_output=True, text=True, env=env, timeout=300
    )


def test_plane_beside_small_enclosed_shapes_needs_memory_for_its_outline_only():
    out = run_limited(
        """
        from zor_pux._core import Library, Polygon, Shape, Technology, Vertex, is_legal_placement
        lib = Library("l")
        lib.set_technology(Technology.default())
        top = lib.create_cell("top")
        m1, v1 = lib.layer_id_by_name("METAL1"), lib.layer_id_by_name("VIA1")
        lib.add_shape_to_cell_unchecked(top, m1, Shape.rect(0, 0, 500, 500))
        lib.add_shape_to_cell_unchecked(top, v1, Shape.rect(100, 100, 350, 350))
        x = 10**7
        lib.add_shape_to_cell_unchecked(top, m1, Shape.rect(-x, -x, x, x))
        cell = lib.get_cell_by_name("top")
        via = Polygon([Vertex(0, 0), Vertex(250, 0), Vertex(250, 250), Vertex(0, 250)])
        print([is_legal_placement(via, p, cell, v1) for p in [(1000, 1000), (x - 100, 0), (x + 1000, 0)]])
        """,
        limit_mb=1024,
    )
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.strip() == "[True, False, True]"


def test_fine_discs_under_halos_far_beyond_their_size_are_added_in_bounded_work():
    # A disc of 20,000 vertices and a radius of 5,530 rounds to a handful of edge directions, so
    # its halo's drawn contour sweeps back and forth over the same offsets thousands of times.
    # Each add grows it three times (own spacing, separation, keep-out); a union that meets every
    # sweep crossing every other takes seconds per growth and never ends within the limit.
    out = run_limited(
        """
        import math
        from zor_pux._core import DrcRule, LayerId, Library, Polygon, Shape, Technology, is_legal_placement
        m1, m3 = LayerId(1), LayerId(3)
        tech = Technology()
        tech.add_rule(DrcRule.min_spacing_intra("S", m1, 757642471))
        tech.add_rule(DrcRule.min_spacing_inter("X", m1, m3, 2**30))
        lib = Library.with_technology("l", tech)
        top = lib.create_cell("top")
        # A shape on the separated layer, far off, so that it holds a halo to be asked about.
        lib.add_shape_to_cell_unchecked(top, m3, Shape.rect(-2**31, -2**31, -2**31 + 10, -2**31 + 10))
        n, r = 20000, 5530
        for cx in (0, 40000, 80000, 120000):
            disc = [(cx + round(r * math.cos(2 * math.pi * k / n)), round(r * math.sin(2 * math.pi * k / n)))
                    for k in range(n)]
            lib.add_shape_to_cell_unchecked(top, m1, Shape.polygon(disc))
        cell = lib.get_cell_by_name("top")
        sq = Polygon([(0, 0), (10, 0), (10, 10), (0, 10)])
        print([is_legal_placement(sq, at, cell, layer)
               for at, layer in [((0, 700000000), m1), ((0, 1060000000), m1), ((0, 1000000000), m3), ((0, 2140000000), m3)]])
        """,
        limit_mb=2048,
        cpu_s=15,
    )
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.strip() == "[False, True, False, True]"



def test_disc_shrunk_past_its_centre_inside_wider_enclosing_material_is_added_in_bounded_work():
    # The enclosing layer unites a fine disc with a plane wider than twice the enclosure, so the
    # region is shrunk whole. Each of the disc's convex corners draws a loop reaching past its
    # centre; in one union every loop crosses every other, and the adds and the rebuild never end
    # within the limit. Inside the disc nothing encloses; in the plane, only d in from its edge.
    out = run_limited(
        """
        import math
        from zor_pux._core import DrcRule, LayerId, Library, Polygon, Shape, Technology, is_legal_placement
        from zor_pux._core import rebuild_interaction_cache
        outer, inner = LayerId(1), LayerId(3)
        d = 495096
        tech = Technology()
        tech.add_rule(DrcRule.min_enclosure("E", outer, inner, d))
        lib = Library.with_technology("l", tech)
        top = lib.create_cell("top")
        lib.add_shape_to_cell_unchecked(top, inner, Shape.rect(2000000, 0, 2000010, 10))
        lib.add_shape_to_cell_unchecked(top, outer, Shape.rect(250000, -1500000, 3000000, 1500000))
        n, r = 4000, 323404
        disc = [(round(r * math.cos(2 * math.pi * k / n)), round(r * math.sin(2 * math.pi * k / n))) for k in range(n)]
        lib.add_shape_to_cell_unchecked(top, outer, Shape.polygon(disc))
        cell = lib.get_cell_by_name("top")
        sq = Polygon([(0, 0), (10, 0), (10, 10), (0, 10)])
        spots = [(0, 0), (-300000, 0), (1000000, 0), (250000 + d, 0), (250000 + d - 1, 500), (2990000 - d, 0)]
        before = [is_legal_placement(sq, at, cell, inner) for at in spots]
        rebuild_interaction_cache(cell, tech)
        print(before == [is_legal_placement(sq, at, cell, inner) for at in spots], before)
        """,
        limit_mb=2048,
        cpu_s=20,
    )
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.strip() == "True [False, False, True, True, False, True]"

DEGENERATE = [
    Polygon([Vertex(0, 0), Vertex(50, 0)]),
    Polygon([Vertex(7, 7)]),
    Polygon([Vertex(0, 0), Vertex(10, 0), Vertex(20, 0)]),
    Polygon([Vertex(0, 0), Vertex(40, 40), Vertex(0, 40), Vertex(40, 0), Vertex(0, 0), Vertex(40, 40)]),
]


@pytest.mark.parametrize(
    "rules",
    [
        [DrcRule.min_spacing_intra("S", M1, 40)],
        [DrcRule.min_spacing_inter("S", M1, M2, 40)],
        [DrcRule.min_enclosure("E", M1, V1, 10)],
        [DrcRule.min_enclosure("E", V1, M1, 10)],
        [DrcRule.min_enclosure("E", M1, V1, 10), DrcRule.min_spacing_intra("S", M1, 40)],
    ],
    ids=["intra spacing", "inter spacing", "outer of enclosure", "inner of enclosure", "both"],
)
@pytest.mark.parametrize("bad", DEGENERATE, ids=["two vertices", "one vertex", "collinear", "zero area"])
def test_degenerate_polygons_on_a_layer_never_reach_the_internal_error(rules, bad):
    # They bring no material: the cache must answer as it does without them.
    def build(with_bad):
        lib = Library("l")
        lib.set_technology(tech_with(*rules))
        top = lib.create_cell("top")
        steps = [(M2, rect(5000, 5000, 5100, 5100)), (V1, rect(5000, 5000, 5100, 5100)), (M1, bad)]
        steps += [(M1, rect(i * 10, 0, i * 10 + 100, 100)) for i in range(3)]
        steps += [(M1, bad), (V1, rect(30, 30, 40, 40)), (M2, rect(2000, 0, 2100, 100))]
        for layer, shape in steps:
            if with_bad or shape is not bad:
                lib.add_shape_to_cell_unchecked(top, layer, Shape.polygon(shape) if shape is bad else shape)
        lib.add_shape_to_cell(top, M2, rect(9000, 9000, 9100, 9100))
        lib.rebuild_cache_for_cell(top)
        lib.add_shape_to_cell_unchecked(top, M1, rect(6000, 0, 6100, 100))
        return lib.get_cell_by_name("top")

    cell, clean = build(True), build(False)
    assert len(cell.get_shapes_on_layer(M1)) == len(clean.get_shapes_on_layer(M1)) + 2
    for layer in (M1, M2, V1):
        for at in [(30, 30), (20, 0), (130, 40), (5000, 5000), (6050, 50), (2080, 50)]:
            assert is_legal_placement(square(10), at, cell, layer) == is_legal_placement(square(10), at, clean, layer)


def two_spacing_technologies():
    # Equal in everything but the value, so that both have made the same number of rule edits.
    return (tech_with(DrcRule.min_spacing_inter("S", M1, M2, 100)), tech_with(DrcRule.min_spacing_inter("S", M1, M2, 300)))


def test_add_after_set_technology_follows_the_new_rules():
    t1, t2 = two_spacing_technologies()
    lib = Library("l")
    lib.set_technology(t1)
    top = lib.create_cell("top")
    lib.add_shape_to_cell_unchecked(top, M2, rect(0, 0, 100, 100))
    lib.add_shape_to_cell_unchecked(top, M1, rect(-5000, 0, -4900, 100))
    lib.set_technology(t2)
    lib.add_shape_to_cell_unchecked(top, M1, rect(-9000, 0, -8900, 100))
    with pytest.raises(ValueError, match="drc::shape_rejected"):
        lib.add_shape_to_cell(top, M1, rect(300, 0, 400, 100))
    lib.add_shape_to_cell(top, M1, rect(400, 0, 500, 100))


def test_cell_copied_from_a_library_with_another_technology_follows_the_new_rules():
    t1, t2 = two_spacing_technologies()
    first = Library("a")
    first.set_technology(t1)
    top = first.create_cell("top")
    first.add_shape_to_cell_unchecked(top, M2, rect(0, 0, 100, 100))
    first.add_shape_to_cell_unchecked(top, M1, rect(-5000, 0, -4900, 100))
    second = Library("b")
    second.set_technology(t2)
    cid = second.add_cell(first.get_cell_by_name("top"))
    second.add_shape_to_cell_unchecked(cid, M1, rect(-9000, 0, -8900, 100))
    with pytest.raises(ValueError, match="drc::shape_rejected"):
        second.add_shape_to_cell(cid, M1, rect(300, 0, 400, 100))
    second.add_shape_to_cell(cid, M1, rect(400, 0, 500, 100))


@pytest.mark.parametrize("spacing_first", [True, False])
def test_adds_on_the_outer_layer_keep_the_spacing_a_pair_also_has(spacing_first):
    # Enclosure and spacing both tie M1 to V1: a V1 shape must lie 100 inside M1 and 10 away from
    # it, so no V1 position is legal. An add on M1 must keep the spacing of every M1 shape as well
    # as the enclosure, as a rebuild and the checks do, whichever rule comes first.
    rules = [DrcRule.min_spacing_inter("S", M1, V1, 10), DrcRule.min_enclosure("E", M1, V1, 100)]
    tech = Technology()
    for r in rules if spacing_first else rules[::-1]:
        tech.add_rule(r)
    lib = Library.with_technology("r", tech)
    top = lib.create_cell("top")
    lib.add_shape_to_cell_unchecked(top, V1, rect(0, 0, 10, 10))
    lib.add_shape_to_cell_unchecked(top, M1, rect(-1000, -1000, 1000, 1000))
    lib.add_shape_to_cell_unchecked(top, M1, rect(5000, 5000, 5010, 5010))
    cell = lib.get_cell_by_name("top")
    square = Polygon([(0, 0), (10, 0), (10, 10), (0, 10)])
    probes = [(500, 500), (-500, 200), (995, 0), (5000, 5000), (3000, 3000)]
    after_adds = [is_legal_placement(square, p, cell, V1) for p in probes]
    rebuild_interaction_cache(cell, tech)
    assert after_adds == [is_legal_placement(square, p, cell, V1) for p in probes] == [False] * 5


# Discs of 100,000 vertices under a rule that grows or shrinks them by about their own size: the
# outlines the cache draws fold back across themselves at every vertex, and the rebuild ran for
# minutes. It is refused by name like the checks of a DRC run, and the cell keeps no cache.
FINE_DISCS_UNDER_A_WIDE_RULE = """
    import math
    from zor_pux._core import (Cell, DrcRule, LayerId, Polygon, Shape, Technology, is_legal_placement,
                               rebuild_interaction_cache)
    L1, L2 = LayerId(1), LayerId(2)
    def disc(cx, r, n=100_000):
        return Shape.polygon([(cx + round(r * math.cos(2 * math.pi * k / n)), round(r * math.sin(2 * math.pi * k / n)))
                              for k in range(n)])
    cell = Cell("c")
    {shapes}
    tech = Technology()
    tech.add_rule({rule})
    try:
        rebuild_interaction_cache(cell, tech)
        print("rebuilt")
    except ValueError as e:
        print(str(e).splitlines()[0])
    sq = Polygon([(0, 0), (10, 0), (10, 10), (0, 10)])
    print(is_legal_placement(sq, (0, 0), cell, L1), is_legal_placement(sq, (0, 0), cell, L2))
"""


@pytest.mark.parametrize("shapes, rule, refusal", [
    ("cell.add_shape(L1, disc(0, 10**5), check=False); "
     "cell.add_shape(L2, Shape.rect(0, 0, 10, 10), check=False)", 'DrcRule.min_enclosure("E", L1, L2, 10**5)',
     "rule 'E' on layer 1/0 in cell 'c' is too large "
     "for the interaction cache: at its threshold of 100000 DBU the outlines it grows or shrinks fold back"),
    ("cell.add_shape(L1, disc(0, 10**6), check=False); "
     "cell.add_shape(L2, disc(3 * 10**6, 10**6), check=False)", 'DrcRule.min_spacing_inter("X", L1, L2, 10**6)',
     "rule 'X' on layer 1/0 in cell 'c' is too large "
     "for the interaction cache: at its threshold of 1000000 DBU the outlines it grows or shrinks fold back"),
], ids=["enclosure as wide as the outer disc", "separation as wide as the discs"])
def test_cache_of_fine_discs_under_a_rule_as_wide_as_they_are_is_refused_in_bounded_work(shapes, rule, refusal):
    out = run_limited(FINE_DISCS_UNDER_A_WIDE_RULE.replace("{shapes}", shapes).replace("{rule}", rule),
                      limit_mb=2048, cpu_s=30)
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    lines = out.stdout.splitlines()
    assert lines[0].startswith(refusal), lines
    # Nothing was installed: the layers keep no constraint.
    assert lines[1] == "True True"
