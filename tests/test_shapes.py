import math

import numpy as np
import pytest

from zor_pux._core import EndStyle, Path, Polygon, Rectangle, Shape, Vertex

I32_MIN, I32_MAX = -(2**31), 2**31 - 1
EMPTY_BOUNDS = (I32_MAX, I32_MAX, I32_MIN, I32_MIN)


def pts(obj):
    return [(v.x, v.y) for v in obj]


# ---- Polygon -------------------------------------------------------------------------------


def test_polygon_rect_and_areas():
    p = Polygon.rect(10, 5)
    assert pts(p.vertices) == [(0, 0), (10, 0), (10, 5), (0, 5)]
    assert (p.signed_area, p.area) == (50.0, 50.0)
    q = Polygon.rect(-10, 5)
    assert (q.signed_area, q.area) == (-50.0, 50.0)
    assert Polygon.rect(w=3, h=4).area == 12.0


@pytest.mark.parametrize(
    "ring, is_empty, bounds, area",
    [
        ([], True, (0, 0, 0, 0), 0.0),
        ([(3, 4)], True, (3, 4, 3, 4), 0.0),
        ([(1, 2), (-3, 7)], True, (-3, 2, 1, 7), 0.0),
        ([(0, 0), (4, 0), (0, 3)], False, (0, 0, 4, 3), 6.0),
    ],
)
def test_polygon_degenerate_sizes(ring, is_empty, bounds, area):
    p = Polygon(ring)
    assert len(p) == len(ring)
    assert p.is_empty() is is_empty
    assert p.bounds() == bounds
    assert p.area == area
    assert repr(p) == f"Polygon({len(ring)} vertices)" == str(p)


def test_polygon_vertex_list_forms_and_numpy_out():
    ring = [(0, 0), (10, 0), (10, 10)]
    forms = [
        ring,
        [Vertex(*v) for v in ring],
        np.array(ring, dtype=np.int32),
        np.array(ring, dtype=np.int64),
        (v for v in ring),
        Polygon(ring),
    ]
    for form in forms:
        assert pts(Polygon(form).vertices) == ring
    p = Polygon(ring)
    a = p.to_numpy()
    assert a.dtype == np.int32 and a.shape == (3, 2)
    assert a.tolist() == [list(v) for v in ring]
    a[0, 0] = 99  # a fresh array: the polygon does not change
    assert p[0] == Vertex(0, 0)
    assert Polygon([]).to_numpy().shape == (0, 2)
    with pytest.raises(ValueError):
        Polygon(np.array([[1 << 40, 0], [0, 0], [1, 1]], dtype=np.int64))
    with pytest.raises(ValueError):
        Polygon(np.zeros((3, 3), dtype=np.int32))
    with pytest.raises(TypeError, match="vertices"):
        Polygon(5)


def test_polygon_indexing_and_iteration():
    p = Polygon([(0, 0), (10, 0), (10, 10)])
    assert p[-1] == Vertex(10, 10)
    assert p[0] == Vertex(0, 0)
    for bad in (3, -4):
        with pytest.raises(IndexError, match="vertex index out of range"):
            p[bad]
    with pytest.raises(TypeError, match="idx"):
        p["0"]
    with pytest.raises(OverflowError):
        p[1 << 80]
    assert [tuple((v.x, v.y)) for v in p] == [(0, 0), (10, 0), (10, 10)]
    a, b, c = p
    assert c == Vertex(10, 10)


def test_polygon_equality_is_positional():
    ring = [(0, 0), (10, 0), (10, 10), (0, 10)]
    p = Polygon(ring)
    assert p == Polygon(ring)
    assert p != Polygon(ring[1:] + ring[:1])
    assert p != Polygon(ring[::-1])
    assert (p == ring) is False
    assert p != ring
    with pytest.raises(TypeError):
        p < Polygon(ring)
    with pytest.raises(TypeError):
        hash(p)


def test_polygon_has_holes():
    keyhole = [(0, 0), (30, 0), (30, 20), (20, 20), (20, 10), (10, 10), (10, 20), (20, 20), (30, 20), (30, 30), (0, 30)]
    assert Polygon(keyhole).has_holes is True
    assert Polygon(keyhole).signed_area == 800.0
    assert Polygon.rect(10, 10).has_holes is False


def test_polygon_translate_wraps():
    p = Polygon([(I32_MAX, 0), (0, 0), (0, 5)])
    moved = p.translate(1, 0)
    assert pts(moved.vertices) == [(I32_MIN, 0), (1, 0), (1, 5)]
    assert pts(p.vertices)[0] == (I32_MAX, 0)
    with pytest.raises(OverflowError):
        p.translate(1 << 31, 0)
    with pytest.raises(TypeError, match="dx"):
        p.translate(1.5, 0)


def test_docstrings_and_signatures():
    assert (Polygon.__doc__, Polygon.__text_signature__) == ("", "(vertices)")
    assert Rectangle.__text_signature__ == "(x1, y1, x2, y2)"
    assert Path.__text_signature__ == "(vertices, width, endstyle)"
    assert Shape.__doc__ in ("", None)  # empty, without a text signature
    assert Polygon.translate.__text_signature__ == "($self, dx, dy)"
    assert Polygon.translate.__doc__ == "A copy moved by `(dx, dy)` DBU."
    assert Polygon.rect.__text_signature__ == "(w, h)"
    assert Polygon.rect.__doc__.startswith("CCW axis-aligned rectangle of width `w` and height `h`, with the\n")
    assert Polygon.area.__doc__ == "Absolute enclosed area in DBU²."
    assert Rectangle.min_width.__doc__ == "The smaller of width and height (DBU) — what a MinWidth rule measures."
    assert Shape.path.__text_signature__ == "(points, width, end_style)"
    assert Shape.distance.__doc__ == "Minimum Euclidean distance to `other` in DBU.\nReturns `0.0` when the shapes touch or overlap."
    assert Shape.is_rectangle.__doc__ in ("", None)


DOCSTRINGS = [
    (
        Polygon,
        "rect",
        "CCW axis-aligned rectangle of width `w` and height `h`, with the\n"
        "lower-left corner at the local origin. The natural shape to use as a\n"
        "`footprint` argument in placement queries — the query then translates\n"
        "this footprint by its `position`."
    ),
    (
        Polygon,
        "to_numpy",
        "Vertices as a numpy `(N, 2)` int32 array — feed straight into\n"
        "matplotlib or numpy computations."
    ),
    (Polygon, "area", "Absolute enclosed area in DBU²."),
    (
        Polygon,
        "signed_area",
        "Signed area (shoelace): positive for CCW contours. For a boolean\n"
        "result this is the region's **net** area (outer minus holes), since\n"
        "holes are joined into the outer contour by zero-width keyhole slits\n"
        "that contribute nothing."
    ),
    (
        Polygon,
        "has_holes",
        "`True` when this polygon is a keyhole contour — a region whose holes\n"
        "are joined to the outer boundary by zero-width slits (how boolean\n"
        "results encode holes; also how GDSII represents them)."
    ),
    (Polygon, "is_empty", "`True` if the polygon has no vertices."),
    (
        Polygon,
        "bounds",
        "Bounding box as `(min_x, min_y, max_x, max_y)` in DBU.\n"
        "Returns `(0, 0, 0, 0)` for an empty polygon."
    ),
    (Polygon, "translate", "A copy moved by `(dx, dy)` DBU."),
    (Rectangle, "translate", "A copy moved by `(dx, dy)` DBU."),
    (Path, "translate", "A copy moved by `(dx, dy)` DBU."),
    (Shape, "translate", "A copy moved by `(dx, dy)` DBU."),
    (Rectangle, "width", "Width along the x axis (DBU)."),
    (Rectangle, "height", "Height along the y axis (DBU)."),
    (Rectangle, "area", "Area in DBU²."),
    (Rectangle, "min_width", "The smaller of width and height (DBU) — what a MinWidth rule measures."),
    (Rectangle, "to_polygon", "The four corners as a CCW `Polygon`."),
    (Rectangle, "corners", "The four corners (CCW from the lower-left) as `Vertex` objects."),
    (Rectangle, "to_numpy", "The four corners as a numpy `(4, 2)` int32 array."),
    (Path, "to_numpy", "Centerline vertices as a numpy `(N, 2)` int32 array."),
    (
        Shape,
        "rect",
        "Convenience constructor: rectangle from corner coordinates `(x1, y1, x2, y2)`.\n"
        "Equivalent to `Shape.rectangle(Vertex(x1, y1), Vertex(x2, y2))`."
    ),
    (
        Shape,
        "polygon",
        "Polygon shape from vertices: a list of `Vertex`, a list of `(x, y)`\n"
        "pairs, a numpy `(N, 2)` integer array, or an existing `Polygon`."
    ),
    (
        Shape,
        "path",
        "Path (wire) shape from centerline vertices (same accepted forms as\n"
        "`Shape.polygon`), stroke width in DBU, and an end style."
    ),
    (
        Shape,
        "intersects",
        "`True` if this shape touches or overlaps `other` (AABB broad-phase +\n"
        "GJK narrow-phase, exact for all shape variants)."
    ),
    (
        Shape,
        "distance",
        "Minimum Euclidean distance to `other` in DBU.\n"
        "Returns `0.0` when the shapes touch or overlap."
    ),
    (
        Shape,
        "to_polygon",
        "Convert to a single integer `Polygon`.\n"
        "\n"
        "Raises `ValueError` for `Path` shapes (a stroked path may need more\n"
        "than one polygon) — use `to_polygons()` instead."
    ),
    (
        Shape,
        "to_polygons",
        "Convert to integer polygons. Rectangle/Polygon are exact; a Path is\n"
        "stroked into one convex quad per segment, quantized to the DBU\n"
        "lattice (≤ 0.5 DBU, only on diagonal segments). Raises `ValueError`\n"
        "for `EndStyle.Round` paths (not implemented)."
    ),
    (Shape, "bounds", "Bounding box as `(min_x, min_y, max_x, max_y)` in DBU."),
]


@pytest.mark.parametrize("cls, member, doc", DOCSTRINGS, ids=[f"{c.__name__}.{m}" for c, m, _ in DOCSTRINGS])
def test_member_docstrings(cls, member, doc):
    assert getattr(cls, member).__doc__ == doc


@pytest.mark.parametrize(
    "cls, member, signature",
    [
        (Polygon, "to_numpy", "($self)"),
        (Polygon, "is_empty", "($self)"),
        (Polygon, "bounds", "($self)"),
        (Rectangle, "to_polygon", "($self)"),
        (Rectangle, "corners", "($self)"),
        (Rectangle, "to_numpy", "($self)"),
        (Rectangle, "translate", "($self, dx, dy)"),
        (Path, "to_numpy", "($self)"),
        (Path, "translate", "($self, dx, dy)"),
        (Shape, "rectangle", "(p1, p2)"),
        (Shape, "rect", "(x1, y1, x2, y2)"),
        (Shape, "polygon", "(points)"),
        (Shape, "is_rectangle", "($self)"),
        (Shape, "get_path", "($self)"),
        (Shape, "intersects", "($self, other)"),
        (Shape, "distance", "($self, other)"),
        (Shape, "to_polygons", "($self)"),
        (Shape, "translate", "($self, dx, dy)"),
        (Shape, "bounds", "($self)"),
    ],
)
def test_member_text_signatures(cls, member, signature):
    assert getattr(cls, member).__text_signature__ == signature


# ---- Rectangle -----------------------------------------------------------------------------


def test_rectangle_measures():
    r = Rectangle(0, 0, 10, 4)
    assert (r.width, r.height, r.area, r.min_width) == (10, 4, 40, 4)
    assert r.lower_left == Vertex(0, 0) and r.upper_right == Vertex(10, 4)
    assert pts(r.corners()) == [(0, 0), (10, 0), (10, 4), (0, 4)]
    assert pts(r.to_polygon().vertices) == pts(r.corners())
    a = r.to_numpy()
    assert a.dtype == np.int32 and a.tolist() == [[0, 0], [10, 0], [10, 4], [0, 4]]


def test_rectangle_keeps_reversed_corners():
    r = Rectangle(10, 0, 0, 5)
    assert r.lower_left == Vertex(10, 0)
    assert (r.width, r.height, r.area, r.min_width) == (-10, 5, 50, 4294967286)
    assert repr(r) == "Rectangle(10, 0, 0, 5)" == str(r)
    ordered = r.translate(0, 0)
    assert repr(ordered) == "Rectangle(0, 0, 10, 5)"
    assert ordered != r
    assert Rectangle(10, 0, 0, 5) == r


def test_rectangle_wrapping_extents():
    r = Rectangle(I32_MIN, 0, I32_MAX, 1)
    assert r.width == -1
    assert r.area == 4294967295
    with pytest.raises(OverflowError):
        Rectangle(0, 0, 1 << 31, 1)
    with pytest.raises(TypeError, match="x2"):
        Rectangle(0, 0, "1", 1)


def test_rectangle_equality_and_hash():
    assert Rectangle(0, 0, 1, 1) == Rectangle(0, 0, 1, 1)
    assert (Rectangle(0, 0, 1, 1) == (0, 0, 1, 1)) is False
    with pytest.raises(TypeError):
        hash(Rectangle(0, 0, 1, 1))


# ---- Path ----------------------------------------------------------------------------------


def test_path_members():
    p = Path([(0, 0), (10, 0), (10, 10)], 10, EndStyle.Butt)
    assert repr(p) == "Path(3 points, width=10)" == str(p)
    assert pts(p.vertices) == [(0, 0), (10, 0), (10, 10)]
    assert p.width == 10
    assert p.endstyle == EndStyle.Butt
    assert p.to_numpy().tolist() == [[0, 0], [10, 0], [10, 10]]
    assert pts(p.translate(1, 2).vertices) == [(1, 2), (11, 2), (11, 12)]
    assert Path([(0, 0)], 10, EndStyle.Butt) != Path([(0, 0)], 10, EndStyle.Butt)
    assert Path([(0, 0)], -3, EndStyle.Round).width == -3  # the width is not validated
    with pytest.raises(TypeError, match="endstyle"):
        Path([(0, 0)], 10, 0)


@pytest.mark.parametrize("make", [Path, Shape.path], ids=["Path", "Shape.path"])
@pytest.mark.parametrize("points", [[], np.empty((0, 2), dtype=np.int32)], ids=["list", "numpy"])
def test_a_path_without_points_is_refused_where_it_is_made(make, points):
    # It was accepted and written as a PATH with an empty XY record, which our own reader refused
    # as a whole file, gdstk crashed on and KLayout skipped.
    with pytest.raises(ValueError, match=r"^a path needs at least one point; got none$"):
        make(points, 20, EndStyle.Butt)


# ---- Shape ---------------------------------------------------------------------------------


def test_shape_variants():
    s = Shape.rect(0, 0, 10, 5)
    assert s.is_rectangle() and not s.is_polygon() and not s.is_path()
    assert s.get_polygon() is None and s.get_path() is None
    assert repr(s.get_rectangle()) == "Rectangle(0, 0, 10, 5)"
    assert s.bounds() == (0, 0, 10, 5)
    assert repr(s) == "Shape(Rectangle(0, 0, 10, 5))" == str(s)
    assert repr(Shape.rectangle(Vertex(0, 0), Vertex(10, 5))) == repr(s)
    with pytest.raises(TypeError, match="p1"):
        Shape.rectangle((0, 0), Vertex(1, 1))
    with pytest.raises(TypeError, match="No constructor defined for Shape"):
        Shape()
    p = Shape.polygon([])
    assert p.bounds() == EMPTY_BOUNDS
    assert repr(p) == "Shape(Polygon, 0 vertices)"
    assert p.get_polygon() == Polygon([])
    w = Shape.path([(0, 0), (10, 0), (10, 10)], 10, EndStyle.Butt)
    assert repr(w) == "Shape(Path, 3 points, width=10)"
    assert w.bounds() == (0, -5, 15, 10)
    with pytest.raises(TypeError, match="end_style"):
        Shape.path([(0, 0)], 1, 2)
    a = Shape.rect(0, 0, 1, 1)
    assert a == a and a != Shape.rect(0, 0, 1, 1)


def test_shape_reversed_rectangle_reads_raw_but_measures_ordered():
    s = Shape.rect(10, 0, 0, 5)
    assert s.bounds() == (10, 0, 0, 5)
    assert repr(s.translate(0, 0)) == "Shape(Rectangle(0, 0, 10, 5))"
    assert s.intersects(Shape.rect(5, 1, 6, 2))
    assert s.intersects(Shape.polygon([(5, 1), (6, 1), (6, 2)]))
    assert s.distance(Shape.rect(20, 0, 30, 5)) == 10.0
    assert Shape.rect(30, 5, 20, 0).distance(s) == 10.0


def test_shape_conversions():
    polys = Shape.rect(0, 0, 10, 4).to_polygons()
    assert len(polys) == 1 and pts(polys[0].vertices) == [(0, 0), (10, 0), (10, 4), (0, 4)]
    assert pts(Shape.rect(0, 0, 10, 4).to_polygon().vertices)[0] == (0, 0)
    ring = [(0, 0), (10, 0), (5, 5)]
    assert Shape.polygon(ring).to_polygon() == Polygon(ring)
    w = Shape.path([(0, 0), (10, 0), (10, 10)], 4, EndStyle.Butt)
    pieces = w.to_polygons()
    assert len(pieces) == 3
    assert pts(pieces[2].vertices) == [(10, 0), (10, -2), (12, -2), (12, 0)]
    with pytest.raises(ValueError) as e:
        w.to_polygon()
    assert str(e.value) == "a Path cannot convert to a single integer Polygon; use Shape.to_polygons() instead"


def test_round_paths_fail_with_the_path_error():
    round_path = Shape.path([(0, 0), (10, 0)], 4, EndStyle.Round)
    expected_first = (
        "[geo::path::round_endstyle_unsupported] round path end style (GDSII pathtype 1) is not supported yet"
    )
    for call in (
        round_path.to_polygons,
        lambda: round_path.intersects(Shape.rect(0, 0, 10, 10)),
        lambda: round_path.distance(Shape.rect(20, 0, 30, 10)),
        lambda: Shape.rect(20, 0, 30, 10).distance(round_path),
        lambda: Shape.rect(0, 0, 10, 10).intersects(Path([(0, 0), (10, 0)], 4, EndStyle.Round)),
    ):
        with pytest.raises(ValueError) as e:
            call()
        lines = str(e.value).split("\n")
        assert lines[0] == expected_first
        assert lines[1].startswith("  help: ")
    # Boxes apart: nothing needs the round outline.
    assert round_path.intersects(Shape.rect(100, 100, 110, 110)) is False


@pytest.mark.parametrize(
    "a, b, intersects, distance",
    [
        (Shape.rect(0, 0, 10, 10), Shape.rect(10, 0, 20, 10), True, 0.0),
        (Shape.rect(0, 0, 10, 10), Shape.rect(20, 0, 30, 10), False, 10.0),
        (Shape.rect(0, 0, 10, 10), Shape.rect(13, 14, 20, 20), False, 5.0),
        # Equal heights overlapping along x.
        (Shape.polygon([(0, 0), (10, 0), (10, 10), (0, 10)]), Shape.polygon([(5, 0), (15, 0), (15, 10), (5, 10)]), True, 0.0),
        (Shape.polygon([(0, 0), (10, 0), (10, 10), (0, 10)]), Shape.polygon([(10, 0), (20, 0), (20, 10)]), False, 0.0),
        # An L and a box in its notch.
        (Shape.polygon([(0, 0), (10, 0), (10, 2), (2, 2), (2, 10), (0, 10)]), Shape.rect(5, 6, 8, 8), False, 3.0),
        (Shape.path([(0, 5), (30, 5)], 2, EndStyle.Butt), Shape.rect(10, 0, 20, 10), True, 0.0),
        (Shape.path([(0, 20), (30, 20)], 2, EndStyle.Square), Shape.rect(10, 0, 20, 10), False, 9.0),
    ],
)
def test_shape_intersects_and_distance(a, b, intersects, distance):
    assert a.intersects(b) is intersects
    assert b.intersects(a) is intersects
    assert a.distance(b) == pytest.approx(distance, abs=1e-9)
    assert b.distance(a) == pytest.approx(distance, abs=1e-9)


def test_shape_arg_forms():
    s = Shape.rect(0, 0, 10, 10)
    assert s.intersects(Rectangle(5, 5, 20, 20))
    assert s.intersects(Polygon([(5, 5), (20, 5), (20, 20)]))
    assert s.intersects(Path([(5, 5), (20, 5)], 2, EndStyle.Butt))
    assert s.distance(other=Rectangle(20, 0, 30, 10)) == 10.0
    with pytest.raises(TypeError, match="argument 'other'") as e:
        s.intersects([(0, 0), (1, 1)])
    assert "ShapeArg" in str(e.value)


def test_shape_translate():
    w = Shape.path([(0, 0), (10, 0)], 4, EndStyle.Butt).translate(5, 5)
    assert pts(w.get_path().vertices) == [(5, 5), (15, 5)]
    assert w.bounds() == (5, 3, 15, 7)
    p = Shape.polygon([(0, 0), (I32_MAX, 0), (0, 1)]).translate(1, 0)
    assert pts(p.get_polygon().vertices) == [(1, 0), (I32_MIN, 0), (1, 1)]


@pytest.mark.parametrize("ring", [[], [(3, 4)], [(0, 0), (20, 20)]])
@pytest.mark.parametrize(
    "other",
    [
        Shape.rect(5, 5, 10, 10),
        Shape.polygon([(0, 0), (10, 0), (10, 2), (2, 2), (2, 10), (0, 10)]),
        Shape.path([(-5, 5), (15, 5)], 2, EndStyle.Butt),
        Shape.polygon([]),
    ],
)
def test_degenerate_polygons_get_plain_answers(ring, other):
    s = Shape.polygon(ring)
    for a, b in ((s, other), (other, s)):
        assert isinstance(a.intersects(b), bool)
        d = a.distance(b)
        assert isinstance(d, float) and d >= 0.0
    assert Shape.polygon(ring).to_polygons()[0] == Polygon(ring)


def test_empty_polygon_measures_as_the_origin():
    assert Shape.polygon([]).distance(Shape.rect(5, 5, 10, 10)) == 7.0710678118654755
    assert Shape.rect(5, 5, 10, 10).distance(Shape.polygon([])) == 7.0710678118654755
    # Its box is empty, so the intersection test stops at the boxes.
    assert Shape.polygon([]).intersects(Shape.rect(-1, -1, 1, 1)) is False


@pytest.mark.parametrize(
    "call, exc, name",
    [
        (lambda: Polygon.rect("1", 2), TypeError, "w"),
        (lambda: Polygon.rect(1, 1 << 31), OverflowError, None),
        (lambda: Path(5, 10, EndStyle.Butt), TypeError, "vertices"),
        (lambda: Path([(0, 0)], "10", EndStyle.Butt), TypeError, "width"),
        (lambda: Path(np.zeros((2, 3), dtype=np.int64), 10, EndStyle.Butt), ValueError, None),
        (lambda: Shape.rect(0, "0", 1, 1), TypeError, "y1"),
        (lambda: Shape.rect(0, 0, 1, -(1 << 31) - 1), OverflowError, None),
        (lambda: Shape.rectangle(Vertex(0, 0), (1, 1)), TypeError, "p2"),
        (lambda: Shape.polygon(5), TypeError, "points"),
        (lambda: Shape.polygon(np.zeros((3, 1), dtype=np.int32)), ValueError, None),
        (lambda: Shape.path(7, 1, EndStyle.Butt), TypeError, "points"),
        (lambda: Shape.path([(0, 0)], 1.5, EndStyle.Butt), TypeError, "width"),
        (lambda: Shape.rect(0, 0, 1, 1).translate(0, None), TypeError, "dy"),
        (lambda: Shape.rect(0, 0, 1, 1).distance(5), TypeError, "other"),
    ],
)
def test_argument_failures(call, exc, name):
    with pytest.raises(exc) as e:
        call()
    if name is not None:
        assert f"'{name}'" in str(e.value)
