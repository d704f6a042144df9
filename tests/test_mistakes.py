"""A new user's ordinary mistakes: each is refused or reported with a message that names what
went wrong and points the way out."""

import math
import warnings

import numpy as np
import pytest

import zor_pux
from zor_pux._core import (
    Cell,
    CellId,
    Design,
    EndStyle,
    FillStyle,
    Instance,
    LayerId,
    LegalizeConfig,
    Library,
    Orientation,
    Path,
    Polygon,
    Shape,
    Technology,
    legalize_polygon,
    viz_render_svg,
    viz_required_layers,
    viz_toml_to_json,
    viz_validate_config,
    write_gds_file,
)

L1 = LayerId(1, 0)
SQUARE = Shape.rect(0, 0, 10, 10)
R0 = Orientation.R0

TOML_CONFIG = """
schema_version = 1
[view]
mode = "axonometric"
azimuth = 30
elevation = 25
scale = 10
z_exaggeration = 2
margin = 5
"""


def two_libraries():
    """Library "A" with cell "top" (id 0); library "B" with "top" (id 0) and "other" (id 1): every
    id of B is also a number A uses or could use."""
    la, lb = Library("A"), Library("B")
    top_a = la.create_cell("top")
    la.create_cell("spare")
    top_b, other_b = lb.create_cell("top"), lb.create_cell("other")
    return la, lb, top_a, top_b, other_b


def foreign_id_call(action):
    def call(tmp_path):
        la, lb, top_a, top_b, other_b = two_libraries()
        tech = Technology.default()
        return {
            "add_shape_to_cell_unchecked": lambda: la.add_shape_to_cell_unchecked(other_b, L1, SQUARE),
            "add_shape_to_cell": lambda: la.add_shape_to_cell(other_b, L1, SQUARE),
            "add_instance_to_cell child": lambda: la.add_instance_to_cell(
                top_a, top_b, Instance("i", CellId(1), 0, 0, R0)),
            "add_instance_to_cell parent": lambda: la.add_instance_to_cell(
                other_b, CellId(0), Instance("i", CellId(0), 0, 0, R0)),
            "add_instance_to_cell master": lambda: la.add_instance_to_cell(
                top_a, CellId(1), Instance("i", other_b, 0, 0, R0)),
            "flatten": lambda: la.flatten(other_b),
            "rot45_cell": lambda: la.rot45_cell(other_b, tech),
            "rebuild_cache_for_cell": lambda: la.rebuild_cache_for_cell(other_b),
            "copy_cell_from of the receiver's id": lambda: lb.copy_cell_from(la, top_b),
            "Cell.add_instance": lambda: Cell("c").add_instance(Instance("i", other_b, 0, 0, R0), la),
            "Cell.place_instance_relative": lambda: Cell("c").place_instance_relative(
                SQUARE, other_b, "i", "right", lib=la),
            "Cell.place_instance_relative anchor": lambda: Cell("c").place_instance_relative(
                Instance("a", other_b, 0, 0, R0), CellId(1), "i", "right", lib=la),
            "through the package wrapper": lambda: zor_pux.Library("A").add_shape_to_cell_unchecked(
                other_b, L1, SQUARE),
            "library of the same name": lambda: Library("B").add_shape_to_cell_unchecked(other_b, L1, SQUARE),
        }[action]()

    return call


def call_with(make):
    def call(tmp_path):
        return make(tmp_path)

    return call


def design_with_top():
    lib = Library("lib")
    lib.create_cell("top")
    return Design(Technology.default(), lib)


FLOAT_VERTEX = "vertex 0 is (0.5, 1.0): coordinates are integers in database units; round them"
ON_A_CIRCLE = [(10 * math.cos(k), 10 * math.sin(k)) for k in range(6)]
FROM_B = ("handed out by library 'B'", "library 'A'", "Id(1)")

MISTAKES = [
    # A cell id of another library names another cell there: refused, naming both libraries.
    *[
        pytest.param(foreign_id_call(action), ValueError, words, id=f"foreign id: {action}")
        for action, words in [
            ("add_shape_to_cell_unchecked", FROM_B),
            ("add_shape_to_cell", FROM_B),
            ("add_instance_to_cell child", ("handed out by library 'B'", "library 'A'", "Id(0)")),
            ("add_instance_to_cell parent", FROM_B),
            ("add_instance_to_cell master", ("instance 'i'",) + FROM_B),
            ("flatten", FROM_B),
            ("rot45_cell", FROM_B),
            ("rebuild_cache_for_cell", FROM_B),
            ("copy_cell_from of the receiver's id", ("handed out by library 'B'", "library 'A'", "Id(0)")),
            ("Cell.add_instance", ("instance 'i'",) + FROM_B),
            ("Cell.place_instance_relative", FROM_B),
            ("Cell.place_instance_relative anchor", ("instance 'a'",) + FROM_B),
            ("through the package wrapper", FROM_B),
            ("library of the same name", ("handed out by another library named 'B'", "Id(1)")),
        ]
    ],
    # Floats where integers go: the vertex, its value and what to do.
    pytest.param(call_with(lambda _: Shape.polygon([(0.5, 1.0), (10, 0), (10, 10)])), TypeError,
                 (FLOAT_VERTEX,), id="floats: Shape.polygon"),
    pytest.param(call_with(lambda _: Polygon([(0, 0), (0.5, 1.0), (10, 10)])), TypeError,
                 ("vertex 1 is (0.5, 1.0): coordinates are integers",), id="floats: Polygon, second vertex"),
    pytest.param(call_with(lambda _: Shape.polygon(ON_A_CIRCLE)), TypeError,
                 ("vertex 0 is (10.0, 0.0): coordinates are integers in database units; round them",),
                 id="floats: math.cos results"),
    pytest.param(call_with(lambda _: legalize_polygon([(0.5, 1.0), (100, 0), (100, 100)],
                                                      LegalizeConfig(1, 1))), TypeError,
                 (FLOAT_VERTEX,), id="floats: legalize_polygon"),
    pytest.param(call_with(lambda _: Path([(0, 0), (2.5, 0)], 2, EndStyle.Butt)), TypeError,
                 ("vertex 1 is (2.5, 0):", "round them"), id="floats: Path"),
    pytest.param(call_with(lambda _: Polygon(np.array([[0.5, 1.0], [10, 0], [10, 10]]))), TypeError,
                 (FLOAT_VERTEX,), id="floats: numpy float array"),
    # TOML where the JSON configuration goes.
    pytest.param(call_with(lambda _: viz_validate_config(TOML_CONFIG)), ValueError,
                 ("reads as TOML", "viz_toml_to_json"), id="TOML: viz_validate_config"),
    pytest.param(call_with(lambda _: viz_required_layers(TOML_CONFIG)), ValueError,
                 ("reads as TOML", "viz_toml_to_json"), id="TOML: viz_required_layers"),
    pytest.param(call_with(lambda _: viz_render_svg(design_with_top(), "top", TOML_CONFIG)), ValueError,
                 ("reads as TOML", "viz_toml_to_json"), id="TOML: viz_render_svg"),
    # A Library where a Design goes.
    pytest.param(call_with(lambda p: write_gds_file(Library("lib"), str(p / "out.gds"))), TypeError,
                 ("expected Design, got 'Library'", "make one with Design(tech, lib)"),
                 id="write_gds_file(lib, path)"),
    pytest.param(call_with(lambda p: write_gds_file(zor_pux.Library("lib"), str(p / "out.gds"))), TypeError,
                 ("make one with Design(tech, lib)",), id="write_gds_file(wrapper, path)"),
    pytest.param(call_with(lambda _: viz_render_svg(Library("lib"), "top", "{}")), TypeError,
                 ("make one with Design(tech, lib)",), id="viz_render_svg(lib, ...)"),
    # Enumerations are not built from numbers: the members are named.
    pytest.param(call_with(lambda _: Orientation(1)), TypeError,
                 ("No constructor defined for Orientation", "Orientation.R0, Orientation.R90, Orientation.R180, "
                  "Orientation.R270, Orientation.MX, Orientation.MX90, Orientation.MX180, Orientation.MX270"),
                 id="Orientation(1)"),
    pytest.param(call_with(lambda _: EndStyle(0)), TypeError,
                 ("EndStyle.Butt, EndStyle.Round, EndStyle.Square",), id="EndStyle(0)"),
    pytest.param(call_with(lambda _: FillStyle()), TypeError, ("FillStyle.Solid", "FillStyle.Vertical"),
                 id="FillStyle()"),
]


@pytest.mark.parametrize("call, exc, words", MISTAKES)
def test_mistake_message_carries_the_words(call, exc, words, tmp_path):
    with pytest.raises(exc) as info:
        call(tmp_path)
    text = str(info.value)
    for w in words:
        assert w in text, f"{w!r} missing from {text!r}"


def test_refused_foreign_id_leaves_both_libraries_as_they_were():
    la, lb, top_a, top_b, other_b = two_libraries()
    with pytest.raises(ValueError):
        la.add_shape_to_cell_unchecked(top_b, L1, SQUARE)
    with pytest.raises(ValueError):
        la.add_instance_to_cell(top_a, top_b, Instance("i", top_b, 0, 0, R0))
    for lib in (la, lb):
        for name in ("top", "spare", "other"):
            flat = lib.get_cell_by_name(name)
            assert flat is None or flat.get_shapes_on_layer(L1) == []
    assert la.cell_bounds("top") is None


def test_ids_by_number_and_ids_of_copies_keep_working():
    la, lb, top_a, top_b, other_b = two_libraries()
    # An id made by number is accepted by every library and names that library's cell.
    la.add_shape_to_cell_unchecked(CellId(0), L1, SQUARE)
    lb.add_shape_to_cell_unchecked(CellId(0), L1, Shape.rect(0, 0, 20, 20))
    assert la.cell_bounds("top") == (0, 0, 10, 10) and lb.cell_bounds("top") == (0, 0, 20, 20)
    # copy_cell_from takes an id of the library it copies from and hands out one of the receiver.
    lb.add_instance_to_cell(other_b, top_b, Instance("t", top_b, 5, 5, R0))
    la2 = Library("A2")
    copied = la2.copy_cell_from(lb, other_b)
    la2.add_shape_to_cell_unchecked(copied, LayerId(2), SQUARE)
    assert la2.flatten(copied).name == "other"
    assert la2.cell_bounds("other") == (0, 0, 25, 25)
    # The package wrapper and the core object it holds are one library.
    wrapped = zor_pux.Library("W")
    wid = wrapped.create_cell("w")
    wrapped._inner.add_shape_to_cell_unchecked(wid, L1, SQUARE)
    Cell("c").add_instance(Instance("i", wid, 0, 0, R0), wrapped)
    # Ids looked up by name, and instances the cell placement hands out, belong to their library.
    Cell("c").place_instance_relative(SQUARE, lb.get_id_by_name("top"), "i", "right", gap=0, lib=lb)
    la.add_instance_to_cell(top_a, la.get_id_by_name("spare"), Instance("s", la.get_id_by_name("spare"), 0, 0, R0))
    # A design built from a library renders and flattens its cells as before.
    d = Design(Technology.default(), la)
    assert d.flattened_cell("top").name == "top"


def test_flattened_cell_of_an_unknown_name_is_none_and_the_docstring_says_so():
    d = design_with_top()
    assert d.flattened_cell("nope") is None
    doc = Design.flattened_cell.__doc__
    assert "None" in doc and "cell_names()" in doc


def caught(call):
    with warnings.catch_warnings(record=True) as got:
        warnings.simplefilter("always")
        call()
    return [w for w in got if issubclass(w.category, UserWarning)]


def test_checked_add_on_a_cell_without_technology_warns_once_per_cell():
    cell = Cell("c")
    first = caught(lambda: cell.add_shape(L1, SQUARE, check=True))
    line = test_checked_add_on_a_cell_without_technology_warns_once_per_cell.__code__.co_firstlineno + 2
    assert len(first) == 1
    text = str(first[0].message)
    for w in ("'c'", "no technology", "no design rule was checked", "attach_tech"):
        assert w in text, text
    assert first[0].filename == __file__ and first[0].lineno == line
    assert caught(lambda: cell.add_shape(L1, Shape.rect(20, 0, 30, 10), check=True)) == []
    assert len(cell.get_shapes_on_layer(L1)) == 2
    # Another cell is told on its own; adds that ask for no check are not.
    assert len(caught(lambda: Cell("d").add_shape(L1, SQUARE, check=True))) == 1
    assert caught(lambda: Cell("e").add_shape(L1, SQUARE)) == []
    assert caught(lambda: Cell("f").add_shape(L1, SQUARE, check=False)) == []
    assert caught(lambda: Cell("g", tech=Technology()).add_shape(L1, SQUARE, check=True)) == []


def test_checked_add_warning_turned_error_still_adds_the_shape():
    cell = Cell("c")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="no technology"):
            cell.add_shape(L1, SQUARE, check=True)
    assert len(cell.get_shapes_on_layer(L1)) == 1
