"""The object model, calling conventions and error conversion shared by every class."""

import inspect
import os
import subprocess
import sys
import weakref

import pytest

from conftest import core_has
from zor_pux import _core

CLASSES = [
    "Vertex", "LayerId", "CellId", "Orientation", "EndStyle", "FillStyle", "LayerStyle", "Technology",
    "Library", "Cell", "Rectangle", "Polygon", "Path", "Shape", "Instance", "Gap", "Design", "SourceContext",
    "DrcViolation", "DrcReport", "DrcResult", "LayerDef", "ViaLayer", "ElectricalParameter", "DrcRule",
    "RuleList", "LegalizeConfig",
]
PRESENT = [getattr(_core, n) for n in CLASSES if hasattr(_core, n)]


@pytest.mark.parametrize("cls", PRESENT, ids=lambda c: c.__name__)
def test_classes_are_final_builtins_without_dict(cls):
    assert cls.__module__ == "builtins"
    assert repr(cls) == f"<class '{cls.__name__}'>"
    assert "." not in cls.__qualname__
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    assert "__dict__" not in dir(cls)
    assert "__weakref__" not in dir(cls)


@pytest.mark.parametrize(
    "make",
    [
        lambda: _core.Vertex(1, 2),
        lambda: _core.LayerId(1),
        lambda: _core.CellId(1),
        lambda: _core.Orientation.R0,
        lambda: _core.Cell("c") if hasattr(_core, "Cell") else pytest.skip("Cell not registered yet"),
    ],
    ids=["Vertex", "LayerId", "CellId", "Orientation", "Cell"],
)
def test_objects_take_no_attributes_or_weak_references(make):
    obj = make()
    with pytest.raises(AttributeError):
        obj.foo = 1
    with pytest.raises(TypeError):
        weakref.ref(obj)


@pytest.mark.parametrize("name", ["Orientation", "EndStyle", "Shape", "Gap", "DrcRule", "DrcReport"])
def test_classes_without_constructor(name):
    if not hasattr(_core, name):
        pytest.skip(f"{name} not registered yet")
    with pytest.raises(TypeError) as info:
        getattr(_core, name)()
    # Enumerations also name their members, the way to an object of theirs.
    members = {
        "Orientation": "; use one of its members: Orientation.R0, ",
        "EndStyle": "; use one of its members: EndStyle.Butt, ",
    }
    assert info.value.args[0].startswith(f"No constructor defined for {name}" + members.get(name, ""))
    if name not in members:
        assert info.value.args == (f"No constructor defined for {name}",)


def test_class_docstrings_carry_text_signatures():
    assert _core.Vertex.__doc__ == "Represents a 2D point with integer coordinates."
    assert _core.LayerId.__doc__ == ""
    assert _core.Orientation.__doc__ is None
    assert str(inspect.signature(_core.LayerId)) == "(layer, datatype=0)"
    assert str(inspect.signature(_core.CellId)) == "(id)"
    assert _core.LayerId.drawing.__text_signature__ == "(layer)"
    assert str(inspect.signature(_core.Vertex.distance_to)) == "(self, /, other)"


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda: _core.Vertex(1, 2, 3), "at most 2 positional arguments"),
        (lambda: _core.Vertex(1), "missing required argument 'y'"),
        (lambda: _core.Vertex(1, 2, z=3), "unexpected keyword argument 'z'"),
        (lambda: _core.Vertex(1, x=2), "multiple values for argument 'x'"),
        (lambda: _core.Vertex(1, 2).dot(), "missing required argument 'other'"),
        (lambda: _core.LayerId.drawing(layer=1, datatype=0), "unexpected keyword argument 'datatype'"),
        (lambda: _core.Vertex.dot(_core.LayerId(1), (1, 2)), "LayerId"),
        (lambda: _core.Vertex(1, "2"), "argument 'y': "),
    ],
)
def test_argument_binding_errors_are_type_errors(call, text):
    with pytest.raises(TypeError) as info:
        call()
    assert text in str(info.value)
    assert len(info.value.args) == 1


def test_methods_are_callable_through_the_class():
    assert _core.Vertex.dot(_core.Vertex(1, 2), other=(3, 4)) == 11


ROUND_PATH_TEXT = (
    "[geo::path::round_endstyle_unsupported] round path end style (GDSII pathtype 1) is not supported yet\n"
    "  help: Paths with `EndStyle::Round` cannot be decomposed into polygons yet.\n"
    "\n"
    "Use `EndStyle::Butt` (flush, pathtype 0) or `EndStyle::Square` (extended, pathtype 2) instead, "
    "or convert the path geometry to a polygon manually."
)


def _round_path():
    return _core.Shape.path([(0, 0), (100, 0)], 10, _core.EndStyle.Round)


@core_has("Shape")
def test_core_error_becomes_value_error_with_code_and_unindented_help():
    with pytest.raises(ValueError) as info:
        _round_path().to_polygons()
    assert info.value.args == (ROUND_PATH_TEXT,)


INTERNAL_FAILURE_PROBE = """
import zor_pux._core as core
caught_by_exception = False
try:
    try:
        core._raise_internal_failure("invariant broken: x")
    except Exception:
        caught_by_exception = True
except BaseException as e:
    internal = e
print(caught_by_exception)
print(type(internal).__bases__ == (BaseException,), internal.args == ("invariant broken: x",))
print(hasattr(core, type(internal).__name__), "_raise_internal_failure" in core.__all__)
"""


def test_internal_failure_escapes_except_exception():
    # The hook that reaches the core's invariant exit exists only in processes that ask for it.
    assert not hasattr(_core, "_raise_internal_failure")
    env = dict(os.environ, ZOR_PUX_TEST_HOOKS="1", PYTHONPATH=os.path.dirname(os.path.dirname(_core.__file__)))
    out = subprocess.run([sys.executable, "-c", INTERNAL_FAILURE_PROBE], capture_output=True, text=True, env=env)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split("\n")[:3] == ["False", "True True", "False False"]


@core_has("Shape")
def test_round_path_queries_fail_without_a_result():
    with pytest.raises(BaseException) as info:
        _round_path().intersects(_core.Shape.rect(0, 0, 10, 10))
    assert not isinstance(info.value, (TypeError, KeyboardInterrupt))


@core_has("Library")
def test_exclusive_receiver_conflicts_with_shared_argument():
    lib = _core.Library("lib")
    if not hasattr(lib, "copy_cell_from"):
        pytest.skip("copy_cell_from not bound yet")
    cid = lib.create_cell("a")
    with pytest.raises(RuntimeError):
        lib.copy_cell_from(lib, cid)


@core_has("Library", "Shape")
def test_failure_on_a_late_argument_leaves_the_receiver_unchanged():
    lib = _core.Library("lib")
    cid = lib.create_cell("a")
    with pytest.raises(TypeError, match="^argument 'shape': "):
        lib.add_shape_to_cell(cid, _core.LayerId(1), "not a shape")
    assert lib.get_cell_by_name("a").get_layers() == []
    # The receiver was released: the next exclusive call goes through.
    lib.add_shape_to_cell(cid, _core.LayerId(1), _core.Shape.rect(0, 0, 1, 1))
    assert len(lib.get_cell_by_name("a").get_shapes_on_layer(_core.LayerId(1))) == 1


@core_has("write_gds_file", "Design", "Technology", "Library")
@pytest.mark.parametrize(
    "layers, text",
    [
        ("ab", "expected a list, got 'str'"),
        ((n for n in [1]), "got 'generator'"),
        ({1}, "got 'set'"),
        ([1, "a"], "'str' object cannot be interpreted as an integer"),
    ],
    ids=["str", "generator", "set", "bad-item"],
)
def test_list_parameters_take_sequences_only(tmp_path, layers, text):
    design = _core.Design(_core.Technology(), _core.Library("lib"))
    with pytest.raises(TypeError) as info:
        _core.write_gds_file(design, str(tmp_path / "x.gds"), layers=layers)
    assert str(info.value).startswith("argument 'layers': ") and text in str(info.value)
    assert not (tmp_path / "x.gds").exists()
    _core.write_gds_file(design, str(tmp_path / "x.gds"), layers=(1, 2))  # any sequence


@core_has("read_gds_file")
def test_file_errors_are_io_errors(tmp_path):
    with pytest.raises(IOError):
        _core.read_gds_file(str(tmp_path / "missing.gds"))


@core_has("profile_end")
def test_members_without_parameters_refuse_arguments():
    with pytest.raises(TypeError):
        _core.profile_end(1)


# A thread's first C++ exception under exhausted memory: the runtime's per-thread exception state
# and the message of the error both need memory the work has used up.
EXHAUSTED_MEMORY_PROBE = """
import ctypes, resource, threading
from zor_pux._core import LayerId

libc = ctypes.CDLL(None)
libc.malloc.restype = ctypes.c_void_p
libc.malloc.argtypes = [ctypes.c_size_t]

def exhaust():
    with open("/proc/self/statm") as f:
        room = int(f.read().split()[0]) * resource.getpagesize() + (64 << 20)
    resource.setrlimit(resource.RLIMIT_AS, (room, room))
    for size in [1 << 20, 1 << 16, 1 << 12, *range(1024, 0, -8)]:
        while libc.malloc(size):
            pass

def work(out):
    LayerId(1)
    exhaust()
    try:
        LayerId("not a layer")
        out.append("answered")
    except (TypeError, MemoryError) as e:
        out.append(type(e).__name__)

out = []
t = threading.Thread(target=work, args=(out,))
t.start()
t.join()
print(out)
"""


def test_first_error_of_a_thread_under_exhausted_memory_is_an_exception():
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(_core.__file__)))
    out = subprocess.run([sys.executable, "-c", EXHAUSTED_MEMORY_PROBE], capture_output=True, text=True, env=env,
                         timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.strip() in ("['TypeError']", "['MemoryError']")


# Hundreds of thousands of new objects made by one call under a cap on the address space: the
# table that maps each object to its value grows as they are made, and that growth running out of
# memory ended the process (SIGABRT) instead of raising. The cap is swept from a few megabytes up
# to what the call needs, so that every kind of allocation is the one that fails at some step.
MANY_OBJECTS_PROBE = """
import math, resource, sys
from zor_pux._core import Cell, LayerId, Polygon, Shape, Technology, run_drc

def ring(n, r, cx=0):
    return [(cx + round(r * math.cos(2 * math.pi * k / n)), round(r * math.sin(2 * math.pi * k / n))) for k in range(n)]

L = LayerId(1)
case = sys.argv[1]
if case in ("DrcResult.violations", "list(DrcResult)"):
    # Two rings of 10^5 vertices: some 200,000 edges off the 45-degree raster, each a finding.
    cell = Cell("c")
    cell.add_shape(L, Shape.polygon(ring(100000, 10**8)), check=False)
    cell.add_shape(L, Shape.polygon(ring(100000, 10**8, 3 * 10**8)), check=False)
    result = run_drc(cell, Technology(), True)
    del cell
elif case == "Polygon.vertices":
    polygon = Polygon(ring(400000, 10**8))
else:
    cell = Cell("c")
    for k in range(200000):
        cell.add_shape(L, Shape.rect(10 * k, 0, 10 * k + 5, 5), check=False)

with open("/proc/self/status") as f:
    size = next(int(line.split()[1]) << 10 for line in f if line.startswith("VmSize"))
room = size + (int(sys.argv[2]) << 20)
resource.setrlimit(resource.RLIMIT_AS, (room, room))
try:
    if case == "DrcResult.violations":
        made = result.violations  # a property
    elif case == "list(DrcResult)":
        made = list(result)  # the item slot, once per finding
    elif case == "Polygon.vertices":
        made = polygon.vertices
    else:
        made = cell.get_shapes_on_layer(L)  # a method
    print("answered", len(made))
except MemoryError:
    print("MemoryError")
"""


@pytest.mark.parametrize("case", ["DrcResult.violations", "list(DrcResult)", "Polygon.vertices",
                                  "Cell.get_shapes_on_layer"])
def test_running_out_of_memory_while_making_many_objects_raises_memory_error(case):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(_core.__file__)))
    outcomes = []
    for first in range(8, 512, 32):
        # Four caps at a time, 8 MB apart.
        runs = [(mb, subprocess.Popen([sys.executable, "-c", MANY_OBJECTS_PROBE, case, str(mb)], env=env,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
                for mb in range(first, first + 32, 8)]
        done = [(mb, p.communicate(timeout=300), p.returncode) for mb, p in runs]
        for mb, (stdout, stderr), rc in done:
            assert rc == 0, (mb, rc, stderr[-2000:])
            outcomes.append(stdout.split()[0])
        if outcomes[-1] == "answered":
            break
    assert set(outcomes) == {"MemoryError", "answered"}, outcomes
