"""DRC from Python: the result classes, run_drc, check_min_width_cell and the single-polygon test."""

import inspect
import os
import re
import subprocess
import sys
import textwrap

import pytest

from zor_pux._core import (
    Cell,
    DrcReport,
    DrcResult,
    DrcViolation,
    LayerId,
    Polygon,
    Rectangle,
    Shape,
    SourceContext,
    Technology,
    Vertex,
    check_min_width_cell,
    check_min_width_morphological,
    run_drc,
)

M1, M2, V1, DIFF, POLY = LayerId(7), LayerId(9), LayerId(8), LayerId(2), LayerId(3)
ESC = "\x1b"


def here(offset=0):
    """A SourceContext for the caller's line (plus `offset` lines), read from this very file."""
    frame = inspect.currentframe().f_back
    info = inspect.getframeinfo(frame, context=1)
    line = info.lineno + offset
    with open(info.filename) as f:
        text = f.read().splitlines()[line - 1]
    return SourceContext(info.filename, line, 1, text)


def rect(x1, y1, x2, y2):
    return Shape.rect(x1, y1, x2, y2)


# --- SourceContext ----------------------------------------------------------------------------


def test_source_context_repr_signature_and_conversions():
    ctx = SourceContext("a.py", 3, 7, 'cell.add("x")\t')
    assert repr(ctx) == str(ctx) == 'SourceContext(a.py:3, "cell.add(\\"x\\")\\t")'
    assert repr(SourceContext("b.py", 0, 0, "é'\x01\\")) == "SourceContext(b.py:0, \"é'\\u{1}\\\\\")"
    assert str(inspect.signature(SourceContext)) == "(filename, line, column, source_line)"
    assert SourceContext.__doc__ == "Python-exposed source location for DRC diagnostic messages."
    ok = dict(filename="a.py", line=1, column=1, source_line="x")
    for name, bad, exc in [
        ("filename", 1, TypeError),
        ("source_line", None, TypeError),
        ("line", "1", TypeError),
        ("column", 1.0, TypeError),
        ("line", -1, OverflowError),
        ("column", 2**64, OverflowError),
    ]:
        with pytest.raises(exc) as e:
            SourceContext(**{**ok, name: bad})
        if exc is TypeError:
            assert name in str(e.value)
    assert repr(SourceContext(**{**ok, "line": 2**64 - 1})) == 'SourceContext(a.py:18446744073709551615, "x")'
    for cls in (DrcViolation, DrcReport, DrcResult):
        with pytest.raises(TypeError, match=f"No constructor defined for {cls.__name__}"):
            cls()


# --- check_min_width_cell ---------------------------------------------------------------------


@pytest.fixture
def narrow_cell():
    """Two shapes narrower than 120 DBU on layer 7 (datatypes 0 and 1, checked together), one wide."""
    cell = Cell("top")
    cell.add_shape(M1, rect(0, 0, 100, 1000))  # width 100
    cell.add_shape(LayerId(7, 1), rect(1000, 0, 1050, 1000))  # width 50, other datatype
    cell.add_shape(M1, rect(3000, 0, 4000, 1000))
    return cell


def test_min_width_cell_report(narrow_cell):
    report = check_min_width_cell(narrow_cell, M1, 120)
    assert len(report) == 2 and bool(report)
    assert not report.passed and report.error_count == 2 and report.warning_count == 0
    assert repr(report) == "DrcReport(errors=2, warnings=0)"
    widths = sorted(v.actual_dbu for v in report)
    assert widths == [50.0, 100.0]
    for v in report:
        assert v.rule_name == "min_width_120" and v.is_error and v.required_dbu == 120
        assert v.cell_name == "top" and v.layer_id == (7, 0) and v.other_layer_id is None
        assert v.deficit_dbu == 120 - v.actual_dbu
        assert v.geometry_kind == "area"
        assert all(isinstance(c, float) for p in v.geometry for c in p)
        assert repr(v).startswith("DrcViolation([error] min_width_120 — minimum width (120 DBU) in cell 'top' on layer 7: ")
        assert str(v) == v.render(True) == v.render()
        assert ESC not in v.render(color=False)
    named = check_min_width_cell(narrow_cell, M1, 120, rule_name="M1.W")
    assert [v.rule_name for v in named] == ["M1.W", "M1.W"]


def test_min_width_cell_points_at_the_script_lines(narrow_cell):
    first = here(1)
    narrow_cell.add_shape(LayerId(7, 1), rect(5000, 0, 5030, 1000))
    check = here(1)
    report = check_min_width_cell(narrow_cell, M1, 120, check_ctx=check, creation_contexts=[None, first])
    assert len(report) == 3
    text = report.render(color=False)
    assert ESC not in text and str(report) == report.render(True)
    file_line = re.match(r"SourceContext\((.*):(\d+), ", repr(first)).groups()
    created = f"{file_line[0]}:{file_line[1]}:1"
    checked = re.match(r"SourceContext\((.*):(\d+), ", repr(check)).groups()
    assert f"[{created}:1:1]" in text
    assert "narrow_cell.add_shape(LayerId(7, 1), rect(5000, 0, 5030, 1000))" in text
    assert f"[{checked[0]}:{checked[1]}:1:1:1]" in text
    assert text.count(f"[{created}:1:1]") == 1
    assert text.count(f"[{checked[0]}:{checked[1]}:1:1:1]") == 3
    # The creation site sits in the second finding's diagnostic, before the third one starts.
    blocks = text.split("\ndrc::min_width\n")
    assert len(blocks) == 3 and "shape created here" in blocks[1]
    assert "DRC complete: 3 violation(s) (3 error(s), 0 warning(s))" in text
    assert text.endswith("✕ min_width_120 — width 30/120 DBU — layer 7 — region (5000,0)..(5030,1000)\n")
    # A shorter creation list leaves the later findings without a site; surplus entries are ignored.
    short = check_min_width_cell(narrow_cell, M1, 120, creation_contexts=[first])
    assert short.render(False).count(f"[{created}:1:1]") == 1
    long = check_min_width_cell(narrow_cell, M1, 120, creation_contexts=[first] * 5)
    assert long.render(False).count(f"[{created}:1:1]") == 3


def test_min_width_cell_indexing_and_summary(narrow_cell):
    report = check_min_width_cell(narrow_cell, M1, 120)
    assert [v.actual_dbu for v in list(report)] == [report[0].actual_dbu, report[1].actual_dbu]
    assert report[0] is not report[0]
    with pytest.raises(OverflowError):
        report[-1]
    with pytest.raises(IndexError, match="index out of range"):
        report[2]
    with pytest.raises(TypeError, match="idx"):
        report[0:1]
    summary = report.summary(color=False)
    assert summary.startswith("drc::summary\n") and ESC not in summary
    assert "DRC complete: 2 violation(s) (2 error(s), 0 warning(s))" in summary
    assert summary.count("✕ min_width_120 — width ") == 2
    assert report.render(False).endswith(summary)


@pytest.mark.parametrize(
    "idx, error",
    [
        (2, IndexError),
        (2**63 - 1, IndexError),
        (2**63, IndexError),
        (2**64 - 1, IndexError),
        (2**64, OverflowError),
        (-1, OverflowError),
        (-(2**63) - 1, OverflowError),
    ],
)
def test_min_width_cell_report_index_is_unsigned_64_bit(narrow_cell, idx, error):
    report = check_min_width_cell(narrow_cell, M1, 120)
    with pytest.raises(error) as e:
        report[idx]
    if error is IndexError:
        assert str(e.value) == "index out of range"


def test_min_width_cell_empty_report_and_argument_errors(narrow_cell):
    empty = check_min_width_cell(Cell("e"), M1, 120)
    assert len(empty) == 0 and not empty and empty.passed
    assert (empty.error_count, empty.warning_count) == (0, 0)
    assert repr(empty) == "DrcReport(passed=True)"
    assert empty.render(False) == empty.summary(False)
    assert "DRC passed: no violations found" in empty.render(False) and "help" not in empty.render(False)
    with pytest.raises(IndexError):
        empty[0]
    ctx = SourceContext("a.py", 1, 1, "x")
    for kwargs, name in [
        (dict(layer_id=(7, 0)), "layer_id"),
        (dict(layer_id="METAL1"), "layer_id"),
        (dict(rule_name=3), "rule_name"),
        (dict(check_ctx="a.py"), "check_ctx"),
        (dict(creation_contexts="abc"), "creation_contexts"),
        (dict(creation_contexts=[ctx, 1]), "creation_contexts"),
        (dict(min_width_dbu=1.5), "min_width_dbu"),
    ]:
        args = {**dict(cell=narrow_cell, layer_id=M1, min_width_dbu=120), **kwargs}
        with pytest.raises(TypeError, match=name):
            check_min_width_cell(**args)
    with pytest.raises(OverflowError):
        check_min_width_cell(narrow_cell, M1, -1)
    with pytest.raises(TypeError):
        check_min_width_cell(narrow_cell, M1, 120, color=True)
    with pytest.raises(TypeError, match="color"):
        check_min_width_cell(narrow_cell, M1, 120).render(color=1)


# --- run_drc on the demonstration technology ---------------------------------------------------


def mistakes_cell():
    """One mistake of each kind the demonstration technology checks."""
    cell = Cell("mistakes")
    cell.add_shape(M1, rect(0, 0, 100, 2000))  # M1.W.1: 100 < 250
    cell.add_shape(M2, rect(0, 3000, 1000, 4000))  # M2.S.1: gap 200 < 300
    cell.add_shape(M2, rect(1200, 3000, 2200, 4000))
    # METAL1 U-shape, slot 200 wide < M1.N.1 250 (which keeps notches out of M1.S.1)
    cell.add_shape(M1, Shape.polygon([(4000, 0), (5000, 0), (5000, 2000), (4600, 2000), (4600, 1000),
                                      (4400, 1000), (4400, 2000), (4000, 2000)]))
    # VIA1 inside METAL2 with 50 margins, inside METAL1 with only 20 on the left: M1.E.2
    cell.add_shape(V1, rect(8020, 50, 8270, 300))
    cell.add_shape(M2, rect(7970, 0, 8320, 350))
    cell.add_shape(M1, rect(8000, 0, 8400, 400))
    cell.add_shape(M1, rect(10000, 0, 10403, 400))  # grid: x = 10403 is off the 5 DBU grid
    # POLY pentagon with ~31° roof edges: not a 45° multiple
    cell.add_shape(POLY, Shape.polygon([(12000, 0), (13000, 0), (13000, 800), (12500, 1100), (12000, 800)]))
    return cell


@pytest.fixture(scope="module")
def demo():
    return Technology.default()


def test_run_drc_finds_one_mistake_of_each_kind(demo):
    cell = mistakes_cell()
    for edge_pair in (True, False):
        result = run_drc(cell, demo, use_edge_pair=edge_pair)
        # Grid findings first, then the made-up angle rule, then the technology's rules in order.
        assert [v.rule_name for v in result] == [
            "grid.7", "grid.7", "angle.3", "angle.3", "M1.W.1", "M1.N.1", "M2.S.1", "M1.E.2"], edge_pair
        assert not result.passed and result.error_count == len(result) and result.warning_count == 0
        assert result.skipped == [("M1.A.1", "MinArea check not yet implemented")]
        by = {v.rule_name: v for v in result}
        assert by["M1.E.2"].actual_dbu == 7500  # the residual area of VIA1 outside the shrunk METAL1
        assert by["M1.W.1"].actual_dbu == 100 and by["M1.W.1"].required_dbu == 250
        # Polygon mode measures the gap; edge-pair gap pieces (and notches) report 0 and the full deficit.
        assert by["M2.S.1"].actual_dbu == (0 if edge_pair else 200) and by["M2.S.1"].layer_id == (9, 0)
        assert by["M1.E.2"].other_layer_id == (8, 0) and by["M1.E.2"].layer_id == (7, 0)
        assert by["grid.7"].geometry_kind == "point" and by["grid.7"].geometry[0] == 10403
        assert all(isinstance(c, int) for c in by["grid.7"].geometry)
        angle = by["angle.3"]
        assert angle.geometry_kind == "line"
        (x1, y1), (x2, y2) = angle.geometry
        assert {(x1, y1), (x2, y2)} & {(13000, 800), (12500, 1100), (12000, 800)}
        assert by["M1.N.1"].actual_dbu == 0 and by["M1.N.1"].deficit_dbu == 250
        assert repr(result) == f"DrcResult(errors={len(result)}, warnings=0, skipped=1)"


def test_run_drc_result_indexing_render_and_determinism(demo):
    result = run_drc(mistakes_cell(), demo)
    n = len(result)
    assert repr(result[-1]) == repr(result[n - 1]) and repr(result[-n]) == repr(result[0])
    for bad in (n, -n - 1):
        with pytest.raises(IndexError, match="index out of range"):
            result[bad]
    a, b = result.violations, result.violations
    assert a is not b and [repr(v) for v in a] == [repr(v) for v in b] == [repr(v) for v in result]
    a.clear()
    assert len(result.violations) == n
    text = result.render(color=False)
    assert ESC not in text and str(result) == result.render()
    assert text.endswith("\n  (1 rules skipped — check not yet implemented)\n")
    assert f"DRC complete: {n} violation(s) ({n} error(s), 0 warning(s))" in text
    for code in ("drc::min_width", "drc::min_spacing", "drc::min_notch", "drc::min_enclosure",
                 "drc::grid_alignment", "drc::angle"):
        assert f"\n{code}\n" in "\n" + text
    # Two runs give byte-identical reports.
    assert run_drc(mistakes_cell(), demo).render(False) == text


def test_run_drc_clean_cells(demo):
    empty = run_drc(Cell("empty"), demo)
    assert len(empty) == 0 and not empty and empty.passed
    assert repr(empty) == "DrcResult(errors=0, warnings=0, skipped=1)"
    assert empty.render(False).endswith("DRC passed: no violations found\n\n  (1 rules skipped — check not yet implemented)\n")
    assert repr(run_drc(Cell("empty"), Technology())) == "DrcResult(passed=True)"
    clean = Cell("clean")
    clean.add_shape(M1, rect(0, 0, 1000, 1000))
    assert len(run_drc(clean, demo)) == 0
    # The cell's own bound technology plays no part.
    bound = Cell("bound", demo)
    bound.add_shape(M1, rect(0, 0, 100, 1000), check=False)
    assert len(run_drc(bound, Technology())) == 0
    with pytest.raises(TypeError, match="tech"):
        run_drc(clean, None)
    with pytest.raises(TypeError, match="use_edge_pair"):
        run_drc(clean, demo, use_edge_pair=1)


def test_mirrored_clockwise_ring_is_still_material(demo):
    # A clockwise ring (as a mirrored placement leaves it) is metal like any other.
    cw = Cell("cw")
    cw.add_shape(M1, Shape.polygon([(0, 0), (0, 1000), (100, 1000), (100, 0)]))
    result = run_drc(cw, demo)
    assert [v.rule_name for v in result] == ["M1.W.1"]


def test_round_paths_and_degenerate_polygons_are_left_out(demo, capfd):
    from zor_pux import EndStyle

    cell = Cell("odd")
    cell.add_shape(M1, Shape.path([(0, 0), (1000, 0)], 100, EndStyle.Round), check=False)
    cell.add_shape(M1, Shape.polygon([(0, 0), (10, 0)]), check=False)
    cell.add_shape(M1, Shape.polygon([(5000, 0), (5100, 0), (5200, 0)]), check=False)
    # The report said "DRC passed: no violations found" and no more.
    left_out = ("paths with round ends have no polygon form and were left out of the width, spacing, notch and "
                "enclosure checks: 1 on layer 7")
    for edge_pair in (True, False):
        result = run_drc(cell, demo, use_edge_pair=edge_pair)
        assert [v.rule_name for v in result] == []
        err = capfd.readouterr().err
        assert err.count("[drc] warning: ") == 1 and "layer 7" in err
        assert f"  help: {left_out}\n" in result.render(color=False), result.render(color=False)
    report = check_min_width_cell(cell, M1, 250)
    assert f"  help: {left_out}\n" in report.summary(color=False), report.summary(color=False)


# Five shapes from a random layout whose gap ribbons under a 300 DBU spacing rule once united into a
# ring set the keyhole step refused ("hole_not_inside_outer"): the run stopped with the internal error.
GAP_UNION_SHAPES = [
    [(6890, 2370), (7335, 2370), (7335, 2450), (6890, 2450)],
    [(7310, 1990), (7750, 1990), (7750, 2220), (7310, 2220)],
    [(7060, 1935), (7060, 2055), (7145, 2140), (7480, 2140), (7565, 2055), (7565, 1935), (7480, 1850), (7145, 1850)],
    [(7080, 2440), (7080, 2090), (7000, 2090), (7000, 2290), (6995, 2295), (6570, 2295), (6570, 2440)],
    [(7200, 2480), (7200, 1950), (7095, 1950), (7095, 2430), (7080, 2445), (6480, 2445), (6480, 2480)],
]


def test_spacing_of_overlapping_chamfered_shapes_runs_to_the_end():
    from zor_pux import DrcRule

    cell = Cell("gaps")
    for p in GAP_UNION_SHAPES:
        cell.add_shape(M1, Shape.polygon(p), check=False)
    tech = Technology()
    tech.add_rule(DrcRule.min_spacing_intra("S", M1, 300))
    try:
        result = run_drc(cell, tech)
    except BaseException as e:  # the internal error derives from BaseException
        pytest.fail(f"internal error: {str(e).splitlines()[0]}")
    assert result.error_count > 0


# Three counter-clockwise shapes whose union once left the two that abut along y = 965 (x 2990..3150)
# as separate regions; the spacing check then marked the ends of the shared edge as zero gaps.
ABUTTING_SHAPES = [
    [(2900, 640), (3150, 640), (3150, 965), (2900, 965)],
    [(3300, 655), (3300, 760), (2915, 760), (2905, 770), (2905, 1230), (2855, 1230), (2855, 655)],
    [(3460, 965), (3460, 1045), (3110, 1045), (3100, 1055), (3100, 1565), (2990, 1565), (2990, 965)],
]


def test_shapes_sharing_an_edge_are_one_region():
    from zor_pux import DrcRule, union

    assert len(union([Polygon(p) for p in ABUTTING_SHAPES])) == 1
    cell = Cell("abut")
    for p in ABUTTING_SHAPES:
        cell.add_shape(M1, Shape.polygon(p), check=False)
    tech = Technology()
    tech.add_rule(DrcRule.min_spacing_intra("S", M1, 60))
    for edge_pair in (True, False):
        assert [v.geometry for v in run_drc(cell, tech, edge_pair)] == []


def test_width_between_reflex_corners_on_a_diagonal():
    from zor_pux import DrcRule

    # Reflex corners (6880, 770) and (6810, 840) face each other across the metal, 70√2 ≈ 99 apart.
    neck = [(6880, 280), (6880, 770), (7250, 770), (7250, 900), (6810, 900), (6810, 840), (6380, 830),
            (6380, 1270), (5820, 1270), (5820, 770), (6600, 280)]
    cell = Cell("neck")
    cell.add_shape(M1, Shape.polygon(neck), check=False)
    tech = Technology()
    tech.add_rule(DrcRule.min_width("W", M1, 100))
    # The two off-angle edges are reported by the angle check; the width finding covers the neck.
    width = [v for v in run_drc(cell, tech) if v.rule_name == "W"]
    assert len(width) == 1
    xs = [p[0] for p in width[0].geometry]
    ys = [p[1] for p in width[0].geometry]
    assert min(xs) <= 6810 and max(xs) >= 6880 and min(ys) <= 770 and max(ys) >= 840


# --- check_min_width_morphological -------------------------------------------------------------


def test_min_width_morphological():
    ok, regions = check_min_width_morphological([(0, 0), (1000, 0), (1000, 1000), (0, 1000)], 200)
    assert (ok, regions) == (True, [])
    ok, regions = check_min_width_morphological(Polygon([(0, 0), (1000, 0), (1000, 50), (0, 50)]), 200)
    assert not ok and regions
    assert all(isinstance(p, Vertex) for ring in regions for p in ring)
    xs = [p.x for ring in regions for p in ring]
    ys = [p.y for ring in regions for p in ring]
    assert min(xs) >= 0 and max(xs) <= 1000 and min(ys) >= 0 and max(ys) <= 50
    # A threshold of 0, fewer than three vertices and zero area all pass.
    for verts, w in [([(0, 0), (10, 0), (10, 10), (0, 10)], 0), ([(0, 0), (10, 0)], 100),
                     ([(0, 0), (10, 0), (20, 0)], 100), ([], 100)]:
        assert check_min_width_morphological(verts, w) == (True, [])
    with pytest.raises(OverflowError):
        check_min_width_morphological([(0, 0), (1, 0), (0, 1)], -1)
    with pytest.raises(TypeError, match="vertices"):
        check_min_width_morphological(5, 10)


def _ring_areas(regions):
    def area(ring):
        return abs(sum(a.x * b.y - b.x * a.y for a, b in zip(ring, ring[1:] + ring[:1]))) / 2

    return sorted(area(r) for r in regions)


@pytest.mark.parametrize("vertices, width, passes", [
    ([(0, 120), (600, 60), (0, 0)], 200, False),
    ([(0, 0), (0, 50), (1000, 50), (1000, 0)], 200, False),
    ([(0, 0), (0, 1000), (1000, 1000), (1000, 0)], 200, True),
    ([(0, 0), (0, 1000), (60, 1000), (60, 60), (1000, 60), (1000, 0)], 100, False),
])
def test_min_width_morphological_ignores_vertex_order(vertices, width, passes):
    # Listed clockwise above; counter-clockwise reversed.
    cw = check_min_width_morphological(vertices, width)
    ccw = check_min_width_morphological(vertices[::-1], width)
    assert cw[0] == ccw[0] == passes
    assert _ring_areas(cw[1]) == pytest.approx(_ring_areas(ccw[1]), rel=1e-9)


def test_min_width_of_a_wide_diamond_passes_in_polygon_mode():
    from zor_pux import DrcRule

    diamond = [(100000, 0), (0, 100000), (-100000, 0), (0, -100000)]
    for width in (300, 400, 500, 600):
        assert check_min_width_morphological(diamond, width) == (True, [])
    cell = Cell("diamond")
    cell.add_shape(M1, Shape.polygon(diamond), check=False)
    tech = Technology()
    tech.add_rule(DrcRule.min_width("W", M1, 500))
    for edge_pair in (True, False):
        assert [v.message for v in run_drc(cell, tech, edge_pair) if v.rule_name == "W"] == []


# --- shapes far out of proportion to the rule -------------------------------------------------


def run_limited(code, limit_mb=1024):
    """Runs `code` in a child interpreter whose address space is capped, so that a blow-up ends the
    child rather than the test run; returns the completed process."""
    prelude = f"import resource\nresource.setrlimit(resource.RLIMIT_AS, ({limit_mb} << 20, {limit_mb} << 20))\n"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)], capture_output=True, text=True,
                          env=env, timeout=600)


# A disc of 20,000 vertices 5,550 DBU across, drawn on the integer grid (so that rounding leaves
# thousands of dents in it), under a rule of 2^31 - 1 DBU: it is narrower than the rule in every
# direction, and each of its edges faces most of the others within the rule.
SMALL_DISC = """
    import math
    from zor_pux._core import (Cell, DrcRule, LayerId, Shape, Technology, check_min_width_morphological,
                               run_drc)
    disc = [(round(2775 * math.cos(2 * math.pi * k / 20000)), round(2775 * math.sin(2 * math.pi * k / 20000)))
            for k in range(20000)]
    area = abs(sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(disc, disc[1:] + disc[:1]))) / 2
    L = LayerId(1)
    def found(mode):
        if mode == "single polygon":
            return [[(p.x, p.y) for p in r] for r in check_min_width_morphological(disc, 2**31 - 1)[1]]
        cell = Cell("c")
        cell.add_shape(L, Shape.polygon(disc), check=False)
        tech = Technology()
        tech.add_rule(DrcRule.min_width("W", L, 2**31 - 1))
        res = run_drc(cell, tech, mode == "edge-pair")
        return [v.geometry for v in res if v.rule_name == "W"]
"""


@pytest.mark.parametrize("mode", ["single polygon", "polygon", "edge-pair"])
def test_shape_narrower_than_the_rule_everywhere_is_reported_whole(mode):
    out = run_limited(SMALL_DISC + f"""
    regions = found({mode!r})
    got = [abs(sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(r, r[1:] + r[:1]))) / 2 for r in regions]
    print(len(regions), abs(sum(got) - area) / area < 1e-6)
    """)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.split() == ["1", "True"]


# Two fine discs among bars and thin paths, closed by ten thousand times their size: at the
# shrink every corner draws a loop across the whole layer, the loops meet far out, where some
# 290,000 of their crossings share one beam, and the engine orders them one against another. A
# disc of 12,000 vertices alone, closed by far more than its size, was refused the same way; its
# only concavities are the dents its rounding leaves, which hold no gap, so it is answered without
# drawing the closing. A ring waveguide of as many vertices under an ordinary threshold is checked
# as before.
FOLDING_OUTLINE = """
    import math
    resource.setrlimit(resource.RLIMIT_CPU, (120, 120))
    from zor_pux._core import Cell, DrcRule, EndStyle, LayerId, Shape, Technology, run_drc
    def ring(n, r, cx=0, cy=0, sx=1, sy=1):
        return [(cx + sx * round(r * math.cos(2 * math.pi * k / n)), cy + sy * round(r * math.sin(2 * math.pi * k / n)))
                for k in range(n)]
    L = LayerId(1)
    cell = Cell("c")
    if {shape!r} == "disc":
        cell.add_shape(L, Shape.polygon(ring(12000, 10**7)), check=False)
    elif {shape!r} == "twin discs":
        shapes = [Shape.polygon(ring(20000, 2421, 1116, -12511, 1, -1)), Shape.polygon(ring(20000, 2421, 100, -8006, -1, -1)),
                  Shape.rect(-8015, -8859, -2541, 2755), Shape.rect(-7752, 3644, 2543, 8382), Shape.rect(-3412, -9158, 6920, -2681)]
        for points, width in [([(3503, 3634), (4749, 3634), (4749, -7307), (-2700, -7307), (-2700, -6185)], 2),
                              ([(2247, -4966), (10321, -12115), (7054, -6493), (10590, -8372), (2716, 814), (-6928, -7645)], 1),
                              ([(-1031, -461), (-9105, -7610), (-5838, -1988), (-9374, -3867), (-1500, 5319), (8144, -3140)], 1)]:
            shapes.append(Shape.path(points, width, EndStyle.Square))
        for s in shapes:
            cell.add_shape(L, s, check=False)
    else:
        cell.add_shape(L, Shape.polygon(ring(8000, 100000) + ring(8000, 99600)[::-1]), check=False)
    tech = Technology()
    tech.add_rule(getattr(DrcRule, {rule!r})("R", L, {threshold}))
    try:
        run_drc(cell, tech, False)
        print("answered")
    except ValueError as e:
        print(str(e).splitlines()[0])
"""


@pytest.mark.parametrize("shape, rule, threshold, refused", [
    ("disc", "min_notch", 2**30, False),
    ("disc", "min_spacing_intra", 2**30, False),
    ("twin discs", "min_notch", 137082765, True),
    ("twin discs", "min_spacing_intra", 137082765, True),
    ("waveguide", "min_notch", 500, False),
    ("waveguide", "min_spacing_intra", 500, False),
    ("waveguide", "min_width", 500, False),
])
def test_polygon_mode_refuses_an_outline_folding_over_itself_everywhere(shape, rule, threshold, refused):
    out = run_limited(FOLDING_OUTLINE.format(shape=shape, rule=rule, threshold=threshold))
    assert out.returncode == 0, out.stderr[-2000:]
    if refused:
        assert out.stdout.startswith("rule 'R' on layer"), out.stdout
        assert "is too large to check polygon by polygon" in out.stdout
        assert "untangling them would take more than 33554432 steps" in out.stdout
    else:
        assert out.stdout.strip() == "answered"


# A disc of 20,000 vertices, 10^5 DBU in radius, drawn on the integer grid (edges of 31 DBU, so that
# rounding leaves it far from convex), under a width rule just short of its diameter: the shrink of
# the opening draws a loop across the disc at each of its corners. The single-rule check of a cell refuses it as a run
# does; a ring waveguide of as many vertices under an ordinary threshold is checked as before.
FOLDING_WIDTH = """
    import math
    resource.setrlimit(resource.RLIMIT_CPU, (120, 120))
    from zor_pux._core import Cell, DrcRule, LayerId, Shape, Technology, check_min_width_cell, run_drc
    def ring(n, r):
        return [(round(r * math.cos(2 * math.pi * k / n)), round(r * math.sin(2 * math.pi * k / n))) for k in range(n)]
    L = LayerId(1)
    cell = Cell("c")
    if {shape!r} == "disc":
        cell.add_shape(L, Shape.polygon(ring(20000, 10**5)), check=False)
    else:
        cell.add_shape(L, Shape.polygon(ring(8000, 100000) + ring(8000, 99600)[::-1]), check=False)
    before = [[(v.x, v.y) for v in s.get_polygon().vertices] for s in cell.get_shapes_on_layer(L)]
    try:
        if {entry!r} == "check_min_width_cell":
            found = len(check_min_width_cell(cell, L, {threshold}, rule_name="W"))
        else:
            tech = Technology()
            tech.add_rule(DrcRule.min_width("W", L, {threshold}))
            found = len([v for v in run_drc(cell, tech, False) if v.rule_name == "W"])
        print("answered", found)
    except ValueError as e:
        print(str(e).splitlines()[0])
    assert [[(v.x, v.y) for v in s.get_polygon().vertices] for s in cell.get_shapes_on_layer(L)] == before
"""


@pytest.mark.parametrize("entry, shape, threshold, answer", [
    ("check_min_width_cell", "disc", 190000, None),
    ("run_drc", "disc", 190000, None),
    ("check_min_width_cell", "waveguide", 500, "answered 1"),
    ("run_drc", "waveguide", 500, "answered 1"),
])
def test_polygon_width_refuses_an_outline_folding_over_itself_everywhere(entry, shape, threshold, answer):
    out = run_limited(FOLDING_WIDTH.format(entry=entry, shape=shape, threshold=threshold))
    assert out.returncode == 0, out.stderr[-2000:]
    if answer is None:
        assert out.stdout.strip() == (
            "rule 'W' on layer 1/0 in cell 'c' is too large to check polygon by "
            f"polygon: at its threshold of {threshold} DBU the outlines of the layer's regions fold back across "
            "themselves so far that untangling them would take more than 33554432 steps"), out.stdout
    else:
        assert out.stdout.strip() == answer


# A square of 10^6 DBU with 200,000 small rectangles along the inside of its four sides, and one
# narrow bar beside it. The cluster that the square opens spans the layer from the start, and the
# polygon-mode clustering rescanned the border of the cluster's box, where every small rectangle
# lies, each time one of them joined: some 2·10^10 box tests, minutes where it now takes a second.
BORDER_BAND = """
    import random
    resource.setrlimit(resource.RLIMIT_CPU, (30, 30))
    from zor_pux._core import Cell, LayerId, Shape, check_min_width_cell
    rng = random.Random(5)
    L, side = LayerId(1), 10**6
    cell = Cell("c")
    cell.add_shape(L, Shape.rect(0, 0, side, side), check=False)
    for _ in range(200000):
        t, d = rng.randrange(side - 20), rng.randrange(1000)
        x, y = [(t, d), (t, side - 20 - d), (d, t), (side - 20 - d, t)][rng.randrange(4)]
        cell.add_shape(L, Shape.rect(x, y, x + rng.randrange(10, 20), y + rng.randrange(10, 20)), check=False)
    cell.add_shape(L, Shape.rect(-500, 0, -450, 1000), check=False)
    print([v.actual_dbu for v in check_min_width_cell(cell, L, 100)])
"""


def test_polygon_width_of_a_layer_clustered_into_one_large_shape_answers():
    out = run_limited(BORDER_BAND)
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    assert out.stdout.split() == ["[50.0]"]


# A power mesh: 200 horizontal and 200 vertical stripes 300 wide at a pitch of 1,000, which polygon
# mode unites into one region with 39,601 holes in keyhole form before it opens and closes it. Its
# holes taken apart one at a time with the whole ring rescanned after each, or its shrunk outline
# handed to a scan line that holds every stripe at once, it would take hours; the child stops after
# a minute of CPU.
POWER_MESH = """
    resource.setrlimit(resource.RLIMIT_CPU, (60, 60))
    from zor_pux._core import Cell, DrcRule, LayerId, Shape, Technology, run_drc
    L = LayerId(1)
    cell = Cell("mesh")
    side = 199 * 1000 + 300
    for i in range(200):
        cell.add_shape(L, Shape.rect(0, i * 1000, side, i * 1000 + 300), check=False)
        cell.add_shape(L, Shape.rect(i * 1000, 0, i * 1000 + 300, side), check=False)
    tech = Technology()
    tech.add_rule(DrcRule.min_width("W", L, 100))
    tech.add_rule(DrcRule.min_spacing_intra("S", L, 100))
    print([len(run_drc(cell, tech, use_edge_pair)) for use_edge_pair in (False, True)])
"""


def test_polygon_mode_checks_a_power_mesh():
    out = run_limited(POWER_MESH)
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    assert out.stdout.split() == ["[0,", "0]"]


# Two combs of 100,000 teeth (edges at 0, 45 and 90 degrees only), tip facing tip 10^5 DBU apart,
# under spacing rules of 10^7: every edge of one lies within the rule of every edge of the other.
# Looking for the closest pair through a grid whose cells were as wide as the rule tested each edge
# against all the others, some 4·10^10 tests per check (minutes). Then 20,000 squares on each of two
# layers under the same rule: every square is too close to every other, 4·10^8 findings that no
# memory holds; the check is refused instead, and the cell is left as it was.
FAR_REACHING_SPACING = """
    resource.setrlimit(resource.RLIMIT_CPU, (60, 60))
    from zor_pux._core import Cell, DrcRule, LayerId, Shape, Technology, run_drc
    A, B = LayerId(1), LayerId(2)
    teeth, h, gap = 100000, 10, 10**5
    # Standing upright, so that the scan lines of the notch rule's closing cross few edges at a time.
    comb = [(0, 0), (2 * h * teeth, 0)]
    for k in reversed(range(teeth)):
        comb += [(2 * h * (k + 1), 100), (2 * h * k + h, 100 + h)]
    comb = [(y, x) for x, y in reversed(comb + [(0, 100)])]
    right = 2 * (100 + h) + gap
    facing = [(right - x, y) for x, y in reversed(comb)]
    for scope in ["inter", "intra"]:
        cell = Cell("c")
        cell.add_shape(A, Shape.polygon(comb), check=False)
        cell.add_shape(B if scope == "inter" else A, Shape.polygon(facing), check=False)
        tech = Technology()
        if scope == "inter":
            tech.add_rule(DrcRule.min_spacing_inter("S", A, B, 10**7))
        else:
            tech.add_rule(DrcRule.min_spacing_intra("S", A, 10**7))
            tech.add_rule(DrcRule.min_notch("N", A, 2))  # the spacing rule then leaves notches alone
        for use_edge_pair in ([True, False] if scope == "inter" else [False]):
            found = [v for v in run_drc(cell, tech, use_edge_pair) if v.rule_name == "S"]
            # A line from a tip of one comb straight across to the tip facing it (any of them).
            print(scope, use_edge_pair, [(v.actual_dbu, sorted(x for x, _ in v.geometry),
                                          v.geometry[0][1] == v.geometry[1][1] and v.geometry[0][1] % 20 == 10)
                                         for v in found])
    cell = Cell("c")
    for k in range(20000):
        cell.add_shape(A, Shape.rect(30 * k, 0, 30 * k + 10, 10), check=False)
        cell.add_shape(B, Shape.rect(30 * k, 50, 30 * k + 10, 60), check=False)
    tech = Technology()
    tech.add_rule(DrcRule.min_spacing_inter("S", A, B, 10**7))
    for use_edge_pair in [True, False]:
        try:
            run_drc(cell, tech, use_edge_pair)
            print("answered")
        except ValueError as e:
            print(str(e).split(": at")[0], len(cell.get_shapes_on_layer(A)), len(cell.get_shapes_on_layer(B)))
"""


def test_spacing_rule_reaching_across_the_layer_answers_or_is_refused():
    out = run_limited(FAR_REACHING_SPACING, limit_mb=2048)
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    lines = out.stdout.splitlines()
    assert lines[:3] == [f"{scope} {mode} [(100000.0, [110, 100110], True)]"
                         for scope, mode in [("inter", True), ("inter", False), ("intra", False)]], lines
    refusal = ("rule 'S' on layer 1/0 in cell 'c' is too large to check polygon by "
               "polygon 20000 20000")
    assert lines[3:] == [refusal, refusal], lines


def test_signatures_and_fixed_docstrings():
    for member, sig in [(DrcViolation.render, "($self, color=True)"), (DrcReport.render, "($self, color=True)"),
                        (DrcReport.summary, "($self, color=True)"), (DrcResult.render, "($self, color=True)")]:
        assert member.__text_signature__ == sig
    assert DrcViolation.__doc__ == "A single DRC violation."
    assert DrcReport.__doc__ == "A DRC report containing all violations from a check."
    assert DrcResult.__doc__ == "Result of running all DRC rules from a Technology against a Cell."
    assert DrcViolation.other_layer_id.__doc__ == (
        "The secondary layer involved, as a `(layer, datatype)` tuple — only\n"
        "set for inter-layer rules (cross-layer spacing, enclosure).")
    assert DrcViolation.geometry.__doc__.startswith("Where the violation is, for plotting or zooming in your own tool.\n\n")
    assert DrcResult.passed.__doc__ == "`True` if no error-severity violations were found."
    assert DrcResult.violations.__doc__ == "All violations found."
    assert DrcResult.skipped.__doc__ == "Rules that were skipped (check not yet implemented)."
    assert DrcReport.summary.__doc__.startswith("Render just the summary diagnostic (one line per violation, or a pass")
    assert check_min_width_cell.__doc__ == "Run minimum-width DRC check on a cell and return a DrcReport."
    assert check_min_width_morphological.__doc__.startswith("Check minimum width of a single polygon.\n\n")


# Discs of 6,000 to 8,000 vertices, 10^6 DBU in radius: under a rule as wide as they are, most
# edges face most others, and the pairs (each a ribbon to be united) grow with the square of
# the edges while the region they make stays one piece. The edge-pair checks refuse such a rule
# by name instead of exhausting memory; the cell is left as it was.
CROWDED_PAIRS = """
    import math, warnings
    from zor_pux._core import Cell, DrcRule, LayerId, Shape, Technology, run_drc
    def disc(cx, n, r=10**6):
        return Shape.polygon([(cx + round(r * math.cos(2 * math.pi * k / n)), round(r * math.sin(2 * math.pi * k / n)))
                              for k in range(n)])
    L = LayerId(1)
    tech = Technology()
    tech.add_rule({rule})
    cell = Cell("c")
    for cx in {centres}:
        cell.add_shape(L, disc(cx, {n}), check=False)
    try:
        if {checked_add}:
            cell.attach_tech(tech)
            cell.add_shape(L, Shape.rect(0, 0, 10, 10), check=True)
        else:
            run_drc(cell, tech, True)
        print("no error")
    except ValueError as e:
        print(type(e).__name__, str(e), len(cell.get_shapes_on_layer(L)))
"""


@pytest.mark.parametrize(
    "rule, n, centres, checked_add",
    [
        ('DrcRule.min_spacing_intra("S", L, 2**30)', 8000, [0, 3 * 10**6], False),
        ('DrcRule.min_width("W", L, 1_900_000)', 6000, [0], False),
        ('DrcRule.min_spacing_intra("S", L, 2**30)', 8000, [0, 3 * 10**6], True),
    ],
    ids=["spacing", "width", "checked add"],
)
def test_edge_pair_check_with_too_many_facing_pairs_is_refused(rule, n, centres, checked_add):
    out = run_limited(CROWDED_PAIRS.format(rule=rule, n=n, centres=centres, checked_add=checked_add), limit_mb=2048)
    assert out.returncode == 0, out.stderr[-2000:]
    name = rule.split('"')[1]
    assert out.stdout.startswith(f"ValueError rule '{name}' on layer"), out.stdout
    assert "too large to check edge pair by edge pair" in out.stdout
    assert out.stdout.split()[-1] == str(len(centres))


# 10,000 squares of 10 x 10 in a block 2,000 across under a spacing of 10^6: every edge faces
# thousands of others within the rule, and nearly every pair is shielded by the squares between.
# The rule is refused once the facing pairs counted pass 2,097,152 and 8 for each edge swept, before
# any of them is tested against the edges between (which took half a minute to two of processor
# time per core).
ARRAY_UNDER_A_HUGE_SPACING = """
    resource.setrlimit(resource.RLIMIT_CPU, (30, 30))
    from zor_pux._core import Cell, DrcRule, LayerId, Shape, Technology, run_drc
    L = LayerId(1)
    cell = Cell("c")
    for i in range(100):
        for j in range(100):
            cell.add_shape(L, Shape.rect(20 * i, 20 * j, 20 * i + 10, 20 * j + 10), check=False)
    tech = Technology()
    tech.add_rule(DrcRule.min_spacing_intra("S", L, 10**6))
    try:
        run_drc(cell, tech, True)
        print("answered")
    except ValueError as e:
        print(str(e), len(cell.get_shapes_on_layer(L)))
"""


def test_edge_pair_rule_reaching_across_an_array_is_refused_before_its_pairs_are_tested():
    out = run_limited(ARRAY_UNDER_A_HUGE_SPACING, limit_mb=2048)
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    assert out.stdout.startswith("rule 'S' on layer 1/0 in cell 'c' is too large to check "
                                 "edge pair by edge pair: its threshold of 1000000 DBU reaches across so much of the "
                                 "layer that more than 2097152 facing edge pairs lie within it"), out.stdout
    assert out.stdout.split()[-1] == "10000"


# 1,050,000 isolated squares of 50 x 50, 1,000 apart: under a width of 100 each is narrower than the
# rule both ways and holds two facing pairs, 2.1 million on the layer, half a pair for each edge.
# Pairs that grow with the layer are checked however many: every square is a finding (they were
# refused once the layer held 2,097,152). Under a spacing of 10^5 every edge faces tens of
# thousands of others: the pairs grow with the square of the edges and the rule is refused by name
# as soon as the edges swept hold too many, in seconds, long before they are all found.
LARGE_LAYER_OF_SQUARES = """
    resource.setrlimit(resource.RLIMIT_CPU, (60, 60))
    from zor_pux._core import Cell, DrcRule, LayerId, Shape, Technology, run_drc
    L = LayerId(1)
    cell = Cell("c")
    for i in range(1_050_000):
        x, y = (i % 1024) * 1000, (i // 1024) * 1000
        cell.add_shape(L, Shape.rect(x, y, x + 50, y + 50), check=False)
    tech = Technology()
    tech.add_rule({rule})
    try:
        print("answered", run_drc(cell, tech).error_count)
    except ValueError as e:
        print(str(e).splitlines()[0])
"""


@pytest.mark.parametrize("rule, outcome", [
    ('DrcRule.min_width("W", L, 100)', "answered 1050000"),
    ('DrcRule.min_spacing_intra("S", L, 10**5)',
     "rule 'S' on layer 1/0 in cell 'c' is too large to check edge pair by edge pair: its threshold of 100000 DBU "
     "reaches across so much of the layer that more than 2097152 facing edge pairs lie within it beyond 8 for each "
     "edge the rule checks"),
], ids=["width of each square", "spacing across the layer"])
def test_large_layer_of_isolated_squares_is_checked_and_a_rule_reaching_across_it_is_refused(rule, outcome):
    out = run_limited(LARGE_LAYER_OF_SQUARES.replace("{rule}", rule), limit_mb=3072)
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    assert out.stdout.strip() == outcome


# A disc of 100,000 vertices 10^6 in radius holding 100 x 100 vias, under an enclosure reaching
# across most of it: each via met thousands of the disc's edges, and each was measured against the
# whole of them in the engine, a few tenths of a second a via. The vias are measured against what
# lies near them, so 200 are answered in seconds (beyond the disc's radius none is enclosed); 2,000
# under an enclosure of 900,000 still meet tens of thousands of edges each, and are refused by
# name in seconds.
VIAS_IN_A_FINE_DISC = """
    resource.setrlimit(resource.RLIMIT_CPU, (60, 60))
    import math, random
    from zor_pux._core import Cell, DrcRule, LayerId, Shape, Technology, run_drc
    L1, L2 = LayerId(1), LayerId(2)
    n, r = 100_000, 10**6
    cell = Cell("c")
    cell.add_shape(L1, Shape.polygon([(round(r * math.cos(2 * math.pi * k / n)), round(r * math.sin(2 * math.pi * k / n)))
                                      for k in range(n)]), check=False)
    rng = random.Random(1)
    for _ in range({vias}):
        x, y = rng.randint(-r // 2, r // 2), rng.randint(-r // 2, r // 2)
        cell.add_shape(L2, Shape.rect(x, y, x + 100, y + 100), check=False)
    tech = Technology()
    tech.add_rule(DrcRule.min_enclosure("E", L1, L2, {enclosure}))
    try:
        print("answered", sum(1 for v in run_drc(cell, tech, True) if v.rule_name == "E"))
    except ValueError as e:
        print(str(e))
"""


@pytest.mark.parametrize("vias, enclosure, outcome", [
    (200, 1_500_000, "answered 200"),
    (2000, 900_000, "rule 'E' on layer 1/0 in cell 'c' is too large to check polygon "
                    "by polygon: at its threshold of 900000 DBU the outlines of the shapes run beside one another"),
])
def test_enclosure_of_many_vias_across_a_fine_disc_answers_or_refuses_in_bounded_work(vias, enclosure, outcome):
    out = run_limited(VIAS_IN_A_FINE_DISC.replace("{vias}", str(vias)).replace("{enclosure}", str(enclosure)),
                      limit_mb=2048)
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    assert out.stdout.startswith(outcome), out.stdout


# An enclosure of 2^30 round a disc of 2,000 vertices and a bar, both far narrower than twice the
# enclosure: nothing of the outer layer is that far inside it, so every inner shape is reported
# whole. Measured edge by edge, the strips of the disc's edges, each 2^30 long, crossed one another
# everywhere over the inner shapes, and the union ran out of memory.
ENCLOSURE_FAR_BEYOND_THE_OUTER_LAYER = """
    import math
    from zor_pux._core import Cell, DrcRule, EndStyle, LayerId, Shape, Technology, run_drc
    L1, L2 = LayerId(1), LayerId(2)
    cell = Cell("c")
    n, r = 2000, 30_000_000
    cell.add_shape(L1, Shape.polygon([(round(r * math.cos(2 * math.pi * k / n)), round(r * math.sin(2 * math.pi * k / n)))
                                      for k in range(n)]), check=False)
    cell.add_shape(L1, Shape.rect(40_000_000, -50_000_000, 50_000_000, 50_000_000), check=False)
    cell.add_shape(L2, Shape.path([(-20_000_000, -20_000_000), (20_000_000, 10_000_000), (0, 25_000_000)], 800_000,
                                  EndStyle.Square), check=False)
    cell.add_shape(L2, Shape.rect(41_000_000, 0, 42_000_000, 1_000_000), check=False)
    tech = Technology()
    tech.add_rule(DrcRule.min_enclosure("E", L1, L2, 2**30))
    print(sorted(round(v.actual_dbu) for v in run_drc(cell, tech, True) if v.rule_name == "E"))
"""


def test_enclosure_far_beyond_the_outer_layer_reports_every_inner_shape_whole():
    out = run_limited(ENCLOSURE_FAR_BEYOND_THE_OUTER_LAYER, limit_mb=2048)
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    # The bar, and the wire's region as its pieces unite on the grid.
    assert out.stdout.strip() == "[1000000000000, 60640007580000]", out.stdout


# An enclosure twice the radius of a finely drawn round part of the outer layer's outline: the
# strip the shrink takes along each of its edges runs past the centre, and every strip crosses
# every other there. A bump of 3,000 edges on a block's top side, the inner layer drawn over it:
# some 10^7 crossings, and uniting the strips ran out of memory, in either mode. The bump holds no
# point that far inside and is reported whole. A disc of 3,000 vertices just wider than twice the
# enclosure is no cheaper to shrink any other way (its shrunk outline folds back across itself at
# every corner) and is refused by name.
ENCLOSURE_ACROSS_A_FINE_ARC = """
    import math
    from zor_pux._core import Cell, DrcRule, LayerId, Shape, Technology, run_drc
    L1, L2 = LayerId(1), LayerId(2)
    d = 10**8
    def disc(n, r):
        return [(round(r * math.cos(2 * math.pi * k / n)), round(r * math.sin(2 * math.pi * k / n))) for k in range(n)]
    cell = Cell("c")
    if {layout!r} == "bump":
        cell.add_shape(L1, Shape.rect(-3 * d // 2, -3 * d, 3 * d // 2, 0), check=False)
        cell.add_shape(L1, Shape.polygon(disc(6000, d // 2)), check=False)
        bump = [p for p in disc(6000, d // 2) if p[1] >= 0]
        cell.add_shape(L2, Shape.polygon(bump), check=False)
        print(abs(sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(bump, bump[1:] + bump[:1]))) / 2)
    else:
        cell.add_shape(L1, Shape.polygon(disc(3000, d + 10**5)), check=False)
        cell.add_shape(L2, Shape.rect(-2 * d, -2 * d, 2 * d, 2 * d), check=False)
    tech = Technology()
    tech.add_rule(DrcRule.min_enclosure("E", L1, L2, d))
    for use_edge_pair in (True, False):
        try:
            print([v.actual_dbu for v in run_drc(cell, tech, use_edge_pair) if v.rule_name == "E"])
        except ValueError as e:
            print(str(e).splitlines()[0])
"""


@pytest.mark.parametrize("layout, outcome", [
    ("bump", "whole"),
    ("disc", "rule 'E' on layer 1/0 in cell 'c' is too large to check polygon by "
             "polygon: at its threshold of 100000000 DBU the outlines of the layer's regions fold back across "
             "themselves so far that untangling them would take more than 33554432 steps"),
])
def test_enclosure_whose_strips_cross_one_another_everywhere_answers_or_is_refused(layout, outcome):
    out = run_limited(ENCLOSURE_ACROSS_A_FINE_ARC.format(layout=layout), limit_mb=2048)
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    lines = out.stdout.splitlines()
    if outcome == "whole":
        assert lines[1:] == [f"[{lines[0]}]"] * 2, lines
    else:
        assert lines == [outcome] * 2, lines


# Two fine discs among overlapping bars under a notch a hundred times their size: the facing pairs
# stay under the bound, but their ribbons overlap one another by the hundred thousand, and uniting
# them took over a minute of processor time and nearly 3 GB; the rule was refused. Half of those
# ribbons measure the notch across metal, and the check leaves them out: the rest unite within
# the bound (some seconds and a few hundred MB) into the layer's three notches. A width of 3500
# on the same shapes faces as many pairs across the metal itself, and is refused; one of 5000
# faces more pairs than a check may hold.
OVERLAPPING_RIBBONS = """
    import math
    from zor_pux._core import Cell, DrcRule, LayerId, Shape, Technology, run_drc
    def disc(r, cx, cy, n=20000):
        return [(cx + round(r * math.cos(2 * math.pi * k / n)), cy + round(r * math.sin(2 * math.pi * k / n)))
                for k in range(n)]
    L = LayerId(3)
    cell = Cell("c")
    shapes = [Shape.polygon(disc(2536, 332, 3924)), Shape.polygon(disc(3067, -2975, 8657))]
    for r in [(-6307, -8908, 5362, 5758), (1827, -4174, 2759, 246), (-8256, -5450, -4986, -725), (665, -4565, 1987, 263),
              (-555, -8773, -195, 2565), (-9382, -4194, 7731, 4307), (-4, -3302, 9609, 8130)]:
        shapes.append(Shape.rect(*r))
    for s in shapes:
        cell.add_shape(L, s, check=False)
    tech = Technology()
    tech.add_rule({rule})
    try:
        print("answered", sum(1 for v in run_drc(cell, tech, True) if v.rule_name == "N"))
    except ValueError as e:
        print(str(e), len(cell.get_shapes_on_layer(L)))
"""


def test_edge_pair_check_whose_ribbons_overlapped_everywhere_answers_once_shielded():
    out = run_limited(OVERLAPPING_RIBBONS.replace("{rule}", 'DrcRule.min_notch("N", L, 358476)'), limit_mb=2048)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.split() == ["answered", "3"], out.stdout


@pytest.mark.parametrize("width, refusal", [
    (3500, "at its threshold of 3500 DBU the regions between facing edges overlap one another so much that "
           "uniting them would take more than 1073741824 steps"),
    (5000, "its threshold of 5000 DBU reaches across so much of the layer that more than 2097152 facing edge "
           "pairs lie within it"),
])
def test_edge_pair_check_whose_ribbons_overlap_everywhere_is_refused(width, refusal):
    out = run_limited(OVERLAPPING_RIBBONS.replace("{rule}", f'DrcRule.min_width("N", L, {width})'), limit_mb=2048)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.startswith("rule 'N' on layer 3/0 in cell 'c' is too large to check "
                                 "edge pair by edge pair: " + refusal), out.stdout
    assert out.stdout.split()[-1] == "9"


# A wide path and a fine disc under a width rule of 2^30: thousands of the ribbons each span the
# whole layer beside a million small ones, and grouping them by the boxes they touch compared
# every wide box with every other box, some 10^10 tests (over a minute). The check answers well
# within its processor-time limit, with the same findings.
WIDE_RIBBONS = """
    import math
    resource.setrlimit(resource.RLIMIT_CPU, (40, 40))
    from zor_pux._core import Cell, DrcRule, EndStyle, LayerId, Shape, Technology, run_drc
    def disc(r, cx, cy, n=20000):
        return [(cx + round(r * math.cos(2 * math.pi * k / n)), cy + round(r * math.sin(2 * math.pi * k / n)))
                for k in range(n)]
    L = LayerId(3)
    cell = Cell("c")
    for s in [Shape.polygon(disc(875181, -530523, 322733)), Shape.rect(-176095, 492737, 58582, 635681),
              Shape.rect(-182270, 362399, 343207, 401036),
              Shape.path([(-962804, 380726), (775309, -945004)], 2086030172, EndStyle.Butt),
              Shape.path([(789224, 697969), (479459, 697969), (479459, 857347), (10442, 857347), (10442, -240045),
                          (-606777, -240045), (-606777, 45896)], 2, EndStyle.Square)]:
        cell.add_shape(L, s, check=False)
    tech = Technology()
    tech.add_rule(DrcRule.min_width("W", L, 2**30))
    print(len(run_drc(cell, tech, True).violations))
"""


def test_edge_pair_check_with_thousands_of_ribbons_across_the_layer_answers():
    out = run_limited(WIDE_RIBBONS, limit_mb=2048)
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    assert out.stdout.split() == ["19930"]


# Two discs of 20,000 vertices, 6·10^8 DBU across, enclosing bars under an enclosure of 2.7·10^8:
# shrinking the discs' whole outline kept the union's scan line busy for 40 s in the default
# edge-pair run. The check shrinks the outline only near the bars, and answers in either mode well
# within the limit.
ENCLOSING_DISCS = """
    import math
    resource.setrlimit(resource.RLIMIT_CPU, (30, 30))
    from zor_pux._core import Cell, DrcRule, LayerId, Shape, Technology, run_drc
    def disc(r, cx, cy, n=20000):
        return [(cx - round(r * math.cos(2 * math.pi * k / n)), cy + round(r * math.sin(2 * math.pi * k / n)))
                for k in range(n)]
    outer, inner = LayerId(3), LayerId(2)
    cell = Cell("c")
    for c in [(-1529160416, -1746447456), (1094583741, 315348741)]:
        cell.add_shape(outer, Shape.polygon(disc(300382913, *c)), check=False)
    for r in [(1377819734, -679952467, 1946698182, -105923220), (1349759001, -531774276, 1840047776, 1945870977),
              (-422687045, 1504210299, 1394634998, 1994499074), (-1652444778, -1300349155, -1162156003, 1177296098),
              (971299379, -1055875001, 1461588154, 761447042)]:
        cell.add_shape(inner, Shape.rect(*r), check=False)
    tech = Technology()
    tech.add_rule(DrcRule.min_enclosure("E", outer, inner, 271786807))
    for mode in (True, False):
        try:
            run_drc(cell, tech, mode)
            print("answered")
        except ValueError as e:
            print(str(e).splitlines()[0].split(": at")[0])
"""


def test_enclosure_of_a_finely_drawn_disc_under_a_huge_threshold_answers_in_either_mode():
    out = run_limited(ENCLOSING_DISCS)
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    assert out.stdout.splitlines() == ["answered"] * 2


# The same discs under an address-space limit that the check's helper threads would exhaust: a
# worker running out of memory used to end the process ("cannot allocate memory for thread-local
# data", exit 127) instead of raising. Whatever the limit, the answer is an ordinary exception.
@pytest.mark.parametrize("limit_mb", [200, 300, 400])
def test_crowded_check_near_the_memory_limit_raises_instead_of_ending_the_process(limit_mb):
    code = CROWDED_PAIRS.format(rule='DrcRule.min_spacing_intra("S", L, 2_000_000)', n=8000,
                                centres=[0, 3 * 10**6], checked_add=False)
    code = code.replace("    except ValueError as e:", "    except (ValueError, MemoryError) as e:")
    out = run_limited(code, limit_mb=limit_mb)
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    assert out.stdout.split()[0] in ("ValueError", "MemoryError"), out.stdout


# --- a path is one shape in polygon mode --------------------------------------------------------

BENT_WIRE = [(630, 520), (330, 520), (330, 750)]


@pytest.mark.parametrize("end_style", ["Butt", "Square"])
@pytest.mark.parametrize("width, narrow", [(180, False), (106, False), (104, True), (80, True)])
def test_bent_path_width_is_the_width_of_the_whole_wire(end_style, width, narrow):
    from zor_pux._core import DrcRule, EndStyle

    wire = Shape.path(BENT_WIRE, width, getattr(EndStyle, end_style))
    cell = Cell("wire")
    cell.add_shape(M1, wire, check=False)
    tech = Technology()
    tech.add_rule(DrcRule.min_width("W", M1, 105))
    polygon_mode = [v for v in run_drc(cell, tech, use_edge_pair=False) if v.rule_name == "W"]
    edge_pair = [v for v in run_drc(cell, tech) if v.rule_name == "W"]
    report = check_min_width_cell(cell, M1, 105)
    for found in (polygon_mode, list(report), edge_pair):
        assert bool(found) == narrow, [v.geometry for v in found]
    if narrow:
        # The findings cover the wire from end to end, the joint included.
        for found in (polygon_mode, list(report)):
            xs = [x for v in found for x, _ in v.geometry]
            ys = [y for v in found for _, y in v.geometry]
            ext = width // 2 if end_style == "Square" else 0
            assert min(xs) == pytest.approx(330 - width / 2, abs=0.5)
            assert max(xs) == pytest.approx(630 + ext, abs=0.5)
            assert min(ys) == pytest.approx(520 - width / 2, abs=0.5)
            assert max(ys) == pytest.approx(750 + ext, abs=0.5)


@pytest.mark.parametrize("width, narrow", [(180, False), (80, True)])
def test_path_closing_round_a_hole_is_measured_as_a_frame(width, narrow):
    from zor_pux._core import DrcRule, EndStyle

    cell = Cell("loop")
    cell.add_shape(M1, Shape.path([(0, 0), (1000, 0), (1000, 1000), (0, 1000), (0, 0)], width, EndStyle.Square),
                   check=False)
    tech = Technology()
    tech.add_rule(DrcRule.min_width("W", M1, 105))
    assert bool([v for v in run_drc(cell, tech, use_edge_pair=False) if v.rule_name == "W"]) == narrow
    assert bool(list(check_min_width_cell(cell, M1, 105))) == narrow


# --- a cell's instances are not checked, and a run says so ------------------------------------


def two_blocks_50_apart():
    """A top cell holding two instances of a 1000 x 500 block 50 apart, and a spacing rule of 200."""
    from zor_pux._core import DrcRule, Instance, Library, Orientation

    lib = Library("lib")
    block = lib.create_cell("block")
    lib.add_shape_to_cell_unchecked(block, M1, rect(0, 0, 1000, 500))
    top = lib.create_cell("top")
    lib.add_instance_to_cell(top, block, Instance("a", block, 0, 0, Orientation.R0))
    lib.add_instance_to_cell(top, block, Instance("b", block, 1050, 0, Orientation.R0))
    tech = Technology()
    tech.add_rule(DrcRule.min_spacing_intra("S", M1, 200))
    return lib, top, tech


INSTANCES_NOTE = ("cell 'top' holds 2 instance(s) whose shapes were not checked (a run checks the cell's own "
                  "shapes); to check them all, run on the flattened cell: Library.flatten(cell_id) or "
                  "Design.flattened_cell(name)")


def caught_user_warnings(call):
    import warnings

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = call()
    return out, [w for w in caught if issubclass(w.category, UserWarning)]


@pytest.mark.parametrize("use_edge_pair", [True, False], ids=["edge-pair mode", "polygon mode"])
def test_run_over_a_cell_with_instances_warns_once_and_its_summary_says_so(use_edge_pair):
    lib, top, tech = two_blocks_50_apart()
    cell = lib.get_cell_by_name("top")
    result, caught = caught_user_warnings(lambda: run_drc(cell, tech, use_edge_pair=use_edge_pair))
    # The rule holds: the instances' shapes are not looked at, so the run passes.
    assert result.passed and len(result) == 0
    assert [str(w.message) for w in caught] == [INSTANCES_NOTE]
    assert caught[0].filename == __file__
    assert INSTANCES_NOTE in result.render(color=False)
    # The flattened cell is checked whole, and has nothing to warn about.
    flat, caught = caught_user_warnings(lambda: run_drc(lib.flatten(top), tech, use_edge_pair=use_edge_pair))
    assert not flat.passed and caught == []
    assert "instance(s)" not in flat.render(color=False)


def test_width_check_of_a_cell_with_instances_warns_and_its_report_says_so():
    lib, _, _ = two_blocks_50_apart()
    report, caught = caught_user_warnings(lambda: check_min_width_cell(lib.get_cell_by_name("top"), M1, 100))
    assert report.passed
    assert [str(w.message) for w in caught] == [INSTANCES_NOTE]
    assert INSTANCES_NOTE in report.render(color=False)
    assert INSTANCES_NOTE in report.summary(color=False)


def test_cell_without_instances_gets_no_word_on_them():
    lib, _, tech = two_blocks_50_apart()
    block = lib.get_cell_by_name("block")
    for call in (lambda: run_drc(block, tech), lambda: run_drc(block, tech, use_edge_pair=False),
                 lambda: check_min_width_cell(block, M1, 2000)):
        out, caught = caught_user_warnings(call)
        assert caught == []
        assert "instance(s)" not in out.render(color=False)
        assert "instance(s)" not in out.summary(color=False) if hasattr(out, "summary") else True


def test_checked_add_to_a_cell_with_instances_warns_only_about_what_the_shape_broke():
    lib, _, tech = two_blocks_50_apart()
    cell = lib.get_cell_by_name("top")
    cell.attach_tech(tech)
    _, caught = caught_user_warnings(lambda: cell.add_shape(M1, rect(0, 1000, 100, 1100), check=True))
    assert caught == []
    _, caught = caught_user_warnings(lambda: cell.add_shape(M1, rect(150, 1000, 250, 1100), check=True))
    assert len(caught) == 1 and "instance(s)" not in str(caught[0].message)
