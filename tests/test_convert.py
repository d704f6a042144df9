"""The argument forms: VertexList (through Polygon), VertexArg, LayerArg, file paths, and the NumPy
output."""

import os
import pathlib

import numpy as np
import pytest

from conftest import core_has
from zor_pux import _core
from zor_pux._core import Vertex

pytestmark = core_has("Polygon")

TRIANGLE = [Vertex(0, 0), Vertex(10, 0), Vertex(10, 10)]


def vertices_of(arg):
    return list(_core.Polygon(arg).vertices)


def gen_points():
    yield (0, 0)
    yield Vertex(10, 0)
    yield [10, 10]


@pytest.mark.parametrize(
    "arg",
    [
        [(0, 0), (10, 0), (10, 10)],
        [Vertex(0, 0), Vertex(10, 0), Vertex(10, 10)],
        [[0, 0], [10, 0], [10, 10]],
        ((0, 0), (10, 0), (10, 10)),
        np.array([[0, 0], [10, 0], [10, 10]], dtype=np.int32),
        np.array([[0, 0], [10, 0], [10, 10]], dtype=np.int64),
        np.array([[0, 0], [10, 0], [10, 10]], dtype=np.int16),  # other dtypes go item by item
        np.array([[0, 0, 7], [10, 0, 7], [10, 10, 7]], dtype=np.int64)[:, :2],  # strided view
        np.asfortranarray(np.array([[0, 0], [10, 0], [10, 10]], dtype=np.int32)),
        [(0, 0, 99), (10, 0, 99), (10, 10, 99)],  # longer items give their first two through indexing
        [(np.int64(0), np.int32(0)), (10, 0), (10, 10)],
        gen_points(),
        lambda: _core.Polygon([(0, 0), (10, 0), (10, 10)]),
    ],
    ids=[
        "tuples", "vertices", "lists", "tuple-of-tuples", "int32", "int64", "int16", "strided", "fortran",
        "three-item", "numpy-scalars", "generator", "polygon",
    ],
)
def test_vertex_list_forms_agree(arg):
    if callable(arg):
        arg = arg()
    assert vertices_of(arg) == TRIANGLE


def test_extreme_coordinates():
    lo, hi = -(2**31), 2**31 - 1
    assert vertices_of(np.array([[lo, hi]], dtype=np.int64)) == [Vertex(lo, hi)]
    assert vertices_of(np.array([[lo, hi]], dtype=np.int32)) == [Vertex(lo, hi)]
    assert vertices_of([]) == []
    assert vertices_of(np.zeros((0, 2), dtype=np.int32)) == []


@pytest.mark.parametrize(
    "arg, exc, text",
    [
        (np.zeros((3, 3), dtype=np.int32), ValueError, "vertex array must have shape (N, 2), got (3, 3)"),
        (np.zeros((0, 3), dtype=np.int64), ValueError, "vertex array must have shape (N, 2), got (0, 3)"),
        (np.array([[0, 2**31]], dtype=np.int64), ValueError, "coordinate 2147483648 does not fit in 32-bit integer DBU"),
        (np.array([[-(2**31) - 1, 5], [2**40, 0]], dtype=np.int64), ValueError,
         "coordinate -2147483649 does not fit in 32-bit integer DBU"),
        (np.zeros((2, 2), dtype=np.float64), TypeError,
         "argument 'vertices': vertex 0 is (0.0, 0.0): coordinates are integers in database units; round them"),
        (5, TypeError,
         "argument 'vertices': vertices must be a Polygon, a numpy (N, 2) integer array, or a sequence of "
         "Vertex / (x, y) pairs"),
        ([(1, 2**40)], TypeError, "argument 'vertices': each vertex must be a Vertex or an integer (x, y) pair, got tuple"),
        ([(1, 2), (1.5, 2)], TypeError, "vertex 1 is (1.5, 2): coordinates are integers in database units"),
        ("ab", TypeError, "each vertex must be a Vertex or an integer (x, y) pair, got str"),
        ([(1, 2), 3], TypeError, "got int"),
        ([{"a": 1}], TypeError, "got dict"),
    ],
)
def test_vertex_list_failures(arg, exc, text):
    with pytest.raises(exc) as info:
        _core.Polygon(arg)
    if exc is ValueError:
        assert str(info.value) == text  # passes unchanged, no argument prefix
    else:
        assert text in str(info.value)


def test_errors_of_the_iterator_itself_pass_unchanged():
    def broken():
        yield (0, 0)
        raise KeyError("boom")

    with pytest.raises(KeyError):
        _core.Polygon(broken())


def test_vertex_list_keyword_and_input_untouched():
    arr = np.array([[1, 2], [3, 4]], dtype=np.int64)
    before = arr.copy()
    assert list(_core.Polygon(vertices=arr).vertices) == [Vertex(1, 2), Vertex(3, 4)]
    assert np.array_equal(arr, before)


def test_vertices_to_numpy_gives_an_independent_int32_array():
    poly = _core.Polygon([(1, -2), (3, 4)])
    a = poly.to_numpy()
    assert a.dtype == np.int32 and a.shape == (2, 2) and a.flags.writeable and a.flags.c_contiguous
    assert a.tolist() == [[1, -2], [3, 4]]
    a[0, 0] = 99
    assert poly.to_numpy().tolist() == [[1, -2], [3, 4]]
    assert _core.Polygon([]).to_numpy().shape == (0, 2)


@core_has("Cell")
def test_layer_argument_takes_id_or_name_never_int():
    cell = _core.Cell("c")
    assert cell.get_shapes_on_layer(_core.LayerId(1)) == []
    for bad in (1, (1, 0)):
        with pytest.raises(TypeError) as info:
            cell.get_shapes_on_layer(bad)
        text = str(info.value)
        assert text.startswith("argument 'layer_id': ")
        assert "LayerArg" in text and "Id" in text and "Name" in text  # the form and its alternatives
    # A name is accepted as a LayerArg; only the body's lookup (no technology here) refuses it.
    with pytest.raises(ValueError):
        cell.get_shapes_on_layer("M1")


# --- file paths: str or any os.PathLike, wherever a file is named -----------------------------


class FsPath:
    """An os.PathLike of a user's own, whose __fspath__ gives str or bytes."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


TECH_TEXT = "layerDefinitions( techLayers( ( METAL1 7 M1 ) ) )\n"


def design():
    lib = _core.Library("L")
    top = lib.create_cell("TOP")
    lib.add_shape_to_cell(top, _core.LayerId(7), _core.Shape.rect(0, 0, 100, 50))
    return _core.Design(_core.Technology.default(), lib)


@pytest.mark.parametrize(
    "as_path",
    [
        pathlib.Path,
        lambda p: FsPath(str(p)),
        lambda p: FsPath(os.fsencode(p)),
        # A name that is no UTF-8 on disk reaches the file system byte for byte.
        lambda p: str(p.parent / os.fsdecode(b"caf\xe9" + os.fsencode(p.suffix))),
    ],
    ids=["pathlib", "fspath-str", "fspath-bytes", "undecodable-name"],
)
def test_files_are_named_by_str_or_any_pathlike(tmp_path, as_path):
    gds = tmp_path / "d.gds"
    assert _core.write_gds_file(design(), as_path(gds)) is None
    lib, units = _core.read_gds_file(as_path(gds))
    assert units == 1000000000 and lib.cell_bounds("TOP") == (0, 0, 100, 50)
    tf = tmp_path / "proc.tf"
    with open(os.fspath(as_path(tf)), "w") as f:
        f.write(TECH_TEXT)
    assert [d.name for d in _core.load_tech_file(as_path(tf)).layers] == ["METAL1"]
    # Written under the name asked for, byte for byte, and nowhere else.
    assert os.path.isfile(os.fsencode(os.fspath(as_path(gds))))
    assert len(os.listdir(tmp_path)) == 2


PATH_CALLS = {
    "read_gds_file": lambda p: _core.read_gds_file(p),
    "write_gds_file": lambda p: _core.write_gds_file(design(), p),
    "load_tech_file": lambda p: _core.load_tech_file(p),
}


@pytest.mark.parametrize("call", PATH_CALLS.values(), ids=PATH_CALLS.keys())
@pytest.mark.parametrize("bad, kind", [(5, "int"), (b"x.gds", "bytes"), (None, "NoneType"), (["x"], "list")])
def test_paths_of_other_types_are_refused_by_name(call, bad, kind):
    with pytest.raises(TypeError) as e:
        call(bad)
    assert str(e.value) == f"argument 'path': expected str or os.PathLike, got '{kind}'"


@pytest.mark.parametrize("call", PATH_CALLS.values(), ids=PATH_CALLS.keys())
def test_a_pathlike_that_gives_no_path_is_refused_with_its_own_error(call):
    with pytest.raises(TypeError, match=r"^argument 'path': .*__fspath__\(\) to return str or bytes, not int"):
        call(FsPath(5))
