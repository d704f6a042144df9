import pytest

from conftest import core_has
from zor_pux import _core
from zor_pux._core import CellId, EndStyle, LayerId, Orientation

ORIENTATIONS = [("R0", 0), ("R90", 1), ("R180", 2), ("R270", 3), ("MX", 4), ("MX90", 5), ("MX180", 6), ("MX270", 7)]
END_STYLES = [("Butt", 0), ("Round", 1), ("Square", 2)]


def test_layer_id_fields_and_drawing():
    # A static method works the same when called through an instance.
    for lid in (LayerId(5), LayerId.drawing(5), LayerId(layer=5), LayerId(5, datatype=0), LayerId(9).drawing(5)):
        assert (lid.layer, lid.datatype) == (5, 0)
    assert (LayerId(65535, 65535).layer, LayerId(65535, 65535).datatype) == (65535, 65535)
    assert LayerId.drawing.__doc__ == 'Convenience constructor for the default "drawing" purpose (datatype=0).'
    assert LayerId.layer.__doc__ == "" and LayerId.datatype.__doc__ == ""


@pytest.mark.parametrize(
    "args, exc",
    [
        ((65536,), OverflowError),
        ((-1,), OverflowError),
        ((70000,), OverflowError),
        ((1, 65536), OverflowError),
        ((1, None), TypeError),
        (("1",), TypeError),
        ((1.0,), TypeError),
    ],
)
def test_layer_id_rejects(args, exc):
    with pytest.raises(exc):
        LayerId(*args)
    with pytest.raises(exc):
        LayerId.drawing(args[0]) if len(args) == 1 else LayerId(*args)


def test_layer_id_is_compared_by_identity_and_read_only():
    a, b = LayerId(1, 0), LayerId(1, 0)
    assert a != b and not (a == b)
    assert a == a
    assert hash(a) == hash(a)
    assert repr(a).startswith("<LayerId object at ")
    with pytest.raises(AttributeError):
        a.layer = 2


def test_cell_id_range():
    CellId(0)
    CellId(4294967295)
    for bad in (-1, 4294967296):
        with pytest.raises(OverflowError):
            CellId(bad)
    with pytest.raises(TypeError, match="argument 'id'"):
        CellId("3")
    a = CellId(3)
    assert a == a and a != CellId(3)


@pytest.mark.parametrize("cls, table", [(Orientation, ORIENTATIONS), (EndStyle, END_STYLES)])
def test_enumeration_members(cls, table):
    for name, value in table:
        member = getattr(cls, name)
        assert member is getattr(cls, name)
        assert int(member) == value
        assert repr(member) == str(member) == f"{cls.__name__}.{name}"
        assert member == value and not (member != value)
    # registration order of the class attributes (MX follows R270)
    assert [n for n in vars(cls) if not n.startswith("_")] == [n for n, _ in table]


def test_enumeration_equality_rules():
    import numpy as np

    assert Orientation.R90 == 1
    assert Orientation.R90 == True  # noqa: E712 - bools are integers here
    assert Orientation.R0 == False  # noqa: E712
    assert Orientation.R90 == np.int64(1)
    assert Orientation.R90 != 1.0
    assert Orientation.R90 != "R90"
    assert Orientation.R90 != EndStyle.Round
    assert EndStyle.Round != Orientation.R90
    assert Orientation.R90 != 2**70
    assert Orientation.MX != Orientation.R0
    assert EndStyle.Square == EndStyle.Square


@pytest.mark.parametrize("member", [Orientation.R0, EndStyle.Butt])
def test_enumerations_are_unhashable_and_unordered(member):
    with pytest.raises(TypeError):
        hash(member)
    with pytest.raises(TypeError):
        member < member


@pytest.mark.parametrize("cls", [Orientation, EndStyle])
def test_enumerations_have_no_constructor(cls):
    for args in ((), (1,)):
        with pytest.raises(TypeError) as info:
            cls(*args)
        members = {
            Orientation: "R0, R90, R180, R270, MX, MX90, MX180, MX270",
            EndStyle: "Butt, Round, Square",
        }[cls].split(", ")
        assert str(info.value) == (f"No constructor defined for {cls.__name__}; use one of its members: "
                                   + ", ".join(f"{cls.__name__}.{m}" for m in members))


@core_has("Path")
def test_end_style_read_back_is_a_new_object_equal_to_the_member():
    back = _core.Path([(0, 0), (10, 0)], 2, EndStyle.Square).endstyle
    assert back is not EndStyle.Square
    assert back == EndStyle.Square and not (back != EndStyle.Square)
    assert back != EndStyle.Butt
