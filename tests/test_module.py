"""Module initialisation and the pure-Python package around it."""

import importlib.util
import inspect
import pydoc
import subprocess
import sys

import pytest

import zor_pux
from zor_pux import _core

ORDER = [
    # functions
    "launch_viewer", "check_min_width_morphological", "check_min_width_cell", "read_gds_file",
    "viz_render_svg", "viz_render_glb", "viz_render_pdf", "viz_svg_to_png", "viz_toml_to_json",
    "viz_validate_config", "viz_required_layers", "write_gds_file", "enable_profiling", "profile_begin",
    "profile_end", "load_tech_file", "run_drc", "legalize_polygon", "legalize_cell_layer", "union",
    "difference", "intersection", "xor", "legalize_polygons", "rebuild_interaction_cache",
    "is_legal_placement", "max_legal_translation",
    # constant
    "I32_MAX",
    # classes
    "Vertex", "LayerId", "CellId", "Orientation", "EndStyle", "FillStyle", "LayerStyle", "Technology",
    "Library", "Cell", "Rectangle", "Polygon", "Path", "Shape", "Instance", "Gap", "Design", "SourceContext",
    "DrcViolation", "DrcReport", "DrcResult", "LayerDef", "ViaLayer", "ElectricalParameter", "DrcRule",
    "RuleList", "LegalizeConfig",
]


FUNCTION_SIGNATURES = [
    "launch_viewer(design, debug=False)",
    "check_min_width_morphological(vertices, min_width_dbu)",
    "check_min_width_cell(cell, layer_id, min_width_dbu, rule_name=None, check_ctx=None, creation_contexts=None)",
    "read_gds_file(path)",
    "viz_render_svg(design, cell_name, config_json)",
    "viz_render_glb(design, cell_name, config_json)",
    "viz_render_pdf(design, cell_name, config_json)",
    "viz_svg_to_png(svg, scale=1.0)",
    "viz_toml_to_json(toml_text)",
    "viz_validate_config(config_json)",
    "viz_required_layers(config_json)",
    "write_gds_file(design, path, layers=None)",
    "enable_profiling(enabled=True)",
    "profile_begin(title=None)",
    "profile_end()",
    "load_tech_file(path, dbu_per_um=1000)",
    "run_drc(cell, tech, use_edge_pair=True)",
    "legalize_polygon(vertices, config)",
    "legalize_cell_layer(cell, layer_id, tech, config=None)",
    "union(shapes)",
    "difference(subject, clip)",
    "intersection(subject, clip)",
    "xor(subject, clip)",
    "legalize_polygons(polygons, config)",
    "rebuild_interaction_cache(cell, tech)",
    "is_legal_placement(footprint, position, cell, layer_id)",
    "max_legal_translation(footprint, start, dx, dy, cell, layer_id)",
]


def test_functions_are_bound_to_the_module_with_their_text_signatures():
    assert [s.split("(")[0] for s in FUNCTION_SIGNATURES] == ORDER[:27]
    present = [s for s in FUNCTION_SIGNATURES if s.split("(")[0] in _core.__all__]
    if not present:
        pytest.skip("no function registered yet")
    for sig in present:
        name, params = sig.split("(", 1)
        fn = getattr(_core, name)
        assert fn.__self__ is _core and fn.__module__ == "zor_pux._core", name
        assert name + fn.__text_signature__ == sig


def test_module_basics():
    assert _core.__name__ == "zor_pux._core"
    assert _core.__doc__ == ""
    assert _core.I32_MAX == 2**31 - 1 and type(_core.I32_MAX) is int


def test_all_follows_the_registration_order():
    names = list(_core.__all__)
    assert len(names) == len(set(names))
    assert [n for n in ORDER if n in names] == names
    assert {"I32_MAX", "Vertex", "LayerId", "CellId", "Orientation", "EndStyle"} <= set(names)
    public = {n for n in dir(_core) if not n.startswith("_")}
    assert public == set(names)
    assert not any(isinstance(getattr(_core, n), type) for n in dir(_core) if n.startswith("_"))


def test_all_is_complete_once_every_part_is_registered():
    if set(_core.__all__) != set(ORDER):
        pytest.skip("not every class and function is registered yet")
    assert list(_core.__all__) == ORDER


def test_registration_order_is_27_functions_the_constant_then_27_classes():
    if set(_core.__all__) != set(ORDER):
        pytest.skip("not every class and function is registered yet")
    names = list(_core.__all__)
    functions, constant, classes = names[:27], names[27], names[28:]
    assert len(classes) == 27
    assert all(callable(getattr(_core, n)) and not isinstance(getattr(_core, n), type) for n in functions)
    assert constant == "I32_MAX" and _core.I32_MAX == 2**31 - 1
    assert all(isinstance(getattr(_core, n), type) for n in classes)
    assert names == ORDER


def test_star_import_takes_exactly_all():
    ns = {}
    exec("from zor_pux._core import *", ns)
    assert {n for n in ns if n != "__builtins__"} == set(_core.__all__)


def test_second_initialisation_returns_the_same_module():
    found = importlib.util.find_spec("zor_pux._core")
    again = importlib.util.module_from_spec(found)
    assert again is _core
    assert importlib.reload(_core) is _core
    assert list(_core.__all__) == [n for n in ORDER if n in _core.__all__]


def test_second_interpreter_is_refused():
    code = (
        "import _xxsubinterpreters as si\n"
        "import zor_pux._core\n"
        "i = si.create()\n"
        "si.run_string(i, 'import sys\\nsys.path[:0] = ' + repr(sys.path[:1]) + '\\n'\n"
        "    'try:\\n    import zor_pux._core\\nexcept ImportError:\\n    print(\"ImportError\")\\n')\n"
    )
    pkg_root = zor_pux.__path__[0].rsplit("/", 1)[0]
    pre = f"import sys; sys.path.insert(0, {pkg_root!r})\n"
    try:
        import _xxsubinterpreters  # noqa: F401
    except ImportError:
        pytest.skip("no sub-interpreter support")
    out = subprocess.run([sys.executable, "-c", pre + code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "ImportError"


def test_module_imports_cleanly_in_a_fresh_interpreter():
    code = "import sys, warnings; warnings.simplefilter('error'); import zor_pux._core as c; print(len(c.__all__))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env={"PYTHONPATH": zor_pux.__path__[0].rsplit("/", 1)[0]})
    assert out.stdout.strip() == str(len(_core.__all__))
    assert out.stderr == ""


def test_package_reexports_core_and_adds_its_own_names():
    assert zor_pux.I32_MAX == _core.I32_MAX
    assert zor_pux.Vertex is _core.Vertex
    for name in ("PolygonList", "profile"):
        assert name in zor_pux.__all__
    assert len(zor_pux.__all__) == len(set(zor_pux.__all__))
    assert set(_core.__all__) <= set(zor_pux.__all__)


def test_polygon_list_wraps_one_list():
    items = [_core.Vertex(1, 2), _core.Vertex(3, 4)]
    pl = zor_pux.PolygonList(items)
    assert isinstance(pl, list) and list(pl) == items
    assert zor_pux.PolygonList([]) == []
    assert repr(pl).startswith("PolygonList(")


def test_profile_context_manager_ends_the_session_on_error(monkeypatch):
    calls = []
    monkeypatch.setattr(_core, "profile_begin", lambda title=None: calls.append(("begin", title)), raising=False)
    monkeypatch.setattr(_core, "profile_end", lambda: calls.append(("end",)), raising=False)
    with pytest.raises(KeyError):
        with zor_pux.profile("phase"):
            raise KeyError("x")
    assert calls == [("begin", "phase"), ("end",)]


@pytest.mark.skipif(not hasattr(_core, "Library"), reason="Library not registered yet")
def test_library_wrapper_keeps_the_core_library_in_inner():
    lib = zor_pux.Library("top")
    assert isinstance(lib._inner, _core.Library)
    assert type(lib) is not _core.Library


@pytest.mark.skipif(not hasattr(_core, "Library"), reason="Library not registered yet")
def test_library_wrapper_shows_the_core_methods_to_help_and_dir():
    wrapper = zor_pux.Library("top")
    methods = [n for n in dir(_core.Library) if not n.startswith("_")]
    assert {"create_cell", "add_shape_to_cell", "with_technology"} <= set(methods)
    assert set(methods) <= set(dir(wrapper))
    page = pydoc.render_doc(zor_pux.Library, renderer=pydoc.plaintext)
    for name in methods:
        core = getattr(_core.Library, name)
        assert core.__doc__ and getattr(zor_pux.Library, name).__doc__ == core.__doc__, name
        assert core.__doc__.splitlines()[0] in page, name
        if name != "with_technology":
            assert inspect.signature(getattr(wrapper, name)) == inspect.signature(getattr(wrapper._inner, name))
            assert f"{name}(self, /, " in page, name
    # The methods still reach the wrapped library, and the static constructor still wraps.
    wrapper.create_cell("a")
    assert wrapper._inner.get_cell_by_name("a").name == "a"
    bound = zor_pux.Library.with_technology("t", _core.Technology.default())
    assert isinstance(bound, zor_pux.Library) and bound.layer_id_by_name("METAL1") is not None


# Each file and viewer function says what it takes, what it gives back and what it raises.
DOCUMENTED = [
    ("read_gds_file", "(path)", ["`path`", "os.PathLike", "Returns `(library, dbu_per_metre)`", "OSError", "TypeError"]),
    ("write_gds_file", "(design, path, layers=None)",
     ["`Design`", "`path`", "os.PathLike", "`layers`", "Returns `None`", "OSError", "TypeError"]),
    ("launch_viewer", "(design, debug=False)",
     ["`Design`", "`debug=True`", "returns `None`", "TypeError", "OSError", "RuntimeError"]),
]


@pytest.mark.parametrize("name, signature, words", DOCUMENTED, ids=[d[0] for d in DOCUMENTED])
def test_file_and_viewer_functions_explain_themselves(name, signature, words):
    if not hasattr(_core, name):
        pytest.skip(f"{name} not built")
    f = getattr(_core, name)
    assert f.__text_signature__ == signature
    for word in words:
        assert word in f.__doc__, word
    assert name in pydoc.render_doc(f, renderer=pydoc.plaintext)


@pytest.mark.skipif(not all(hasattr(_core, n) for n in ("Library", "Cell", "Instance")), reason="layout classes not registered yet")
def test_library_arguments_follow_the_inner_rule():
    wrapper = zor_pux.Library("lib")
    child = wrapper.create_cell("child")
    inst = _core.Instance("i0", child, 0, 0, _core.Orientation.R0)
    cell = _core.Cell("top")
    cell.add_instance(inst, wrapper)  # the wrapper's _inner is a Library
    cell.add_instance(inst, wrapper._inner)
    with pytest.raises(AttributeError):
        cell.add_instance(inst, object())

    class Fake:
        _inner = 5

    with pytest.raises(TypeError) as info:
        cell.add_instance(inst, Fake())
    assert not str(info.value).startswith("argument")
