import pytest

from zor_pux._core import Vertex

I32_MIN, I32_MAX = -(2**31), 2**31 - 1


@pytest.mark.parametrize(
    "expr, expected",
    [
        (lambda: Vertex(I32_MAX, 0) + (1, 0), Vertex(I32_MIN, 0)),
        (lambda: Vertex(I32_MIN, 5) - Vertex(1, 0), Vertex(I32_MAX, 5)),
        (lambda: Vertex(1, 2) + Vertex(-3, 4), Vertex(-2, 6)),
        (lambda: Vertex(1, 5).min((3, 2)), Vertex(1, 2)),
        (lambda: Vertex(1, 5).max(Vertex(3, 2)), Vertex(3, 5)),
    ],
)
def test_vertex_arithmetic_wraps_and_combines_componentwise(expr, expected):
    assert expr() == expected


@pytest.mark.parametrize(
    "a, b, dot",
    [
        ((I32_MIN, I32_MIN), (I32_MIN, I32_MIN), -(2**63)),  # the one sum that wraps: 2**63
        ((I32_MAX, 0), (0, I32_MAX), 0),
        ((1, 2), (3, 4), 11),
        ((I32_MAX, I32_MIN), (I32_MIN, I32_MAX), -(2**63) + 2**32),
        ((I32_MAX, I32_MAX), (I32_MAX, I32_MAX), 2 * I32_MAX**2),
    ],
)
def test_dot_and_cross_are_64_bit(a, b, dot):
    va = Vertex(*a)
    assert va.dot(b) == dot
    assert va.dot(Vertex(*b)) == dot
    # The cross product always fits: exact.
    assert va.cross(b) == a[0] * b[1] - a[1] * b[0]


def test_cross_extremes():
    assert Vertex(I32_MAX, 0).cross((0, I32_MAX)) == 4611686014132420609
    assert Vertex(I32_MIN, 0).cross((0, I32_MIN)) == 2**62
    assert Vertex(I32_MIN, I32_MIN).cross((I32_MIN, I32_MAX)) == I32_MIN * I32_MAX - I32_MIN * I32_MIN


def test_distance_uses_wrapped_differences():
    assert Vertex(3, 4).distance_to((0, 0)) == 5.0
    assert Vertex(-2000000000, 0).distance_to(Vertex(2000000000, 0)) == 294967296.0


def test_constructor_range_and_types():
    assert (Vertex(I32_MIN, I32_MAX).x, Vertex(I32_MIN, I32_MAX).y) == (I32_MIN, I32_MAX)
    with pytest.raises(OverflowError):
        Vertex(2**31, 0)
    with pytest.raises(OverflowError):
        Vertex(0, I32_MIN - 1)
    with pytest.raises(TypeError, match="argument 'y'"):
        Vertex(0, 1.5)
    assert Vertex(y=2, x=1) == Vertex(1, 2)


def test_hash_is_stable_siphash_of_the_coordinates():
    assert hash(Vertex(0, 0)) == -4800647303603446203
    assert hash(Vertex(1, 2)) == -7741499035202279953
    assert len({Vertex(1, 2), Vertex(1, 2), Vertex(2, 1)}) == 2
    assert {Vertex(7, -7): "a"}[Vertex(7, -7)] == "a"


def test_equality_and_ordering():
    assert Vertex(1, 2) == Vertex(1, 2)
    assert Vertex(1, 2) != Vertex(2, 1)
    assert not (Vertex(1, 2) == (1, 2))
    assert Vertex(1, 2) != (1, 2)
    with pytest.raises(TypeError):
        Vertex(1, 2) < Vertex(1, 3)


@pytest.mark.parametrize("idx, value", [(0, 10), (1, -7), (-2, 10), (-1, -7)])
def test_item_access(idx, value):
    assert Vertex(10, -7)[idx] == value


@pytest.mark.parametrize(
    "idx, exc, text",
    [
        (2, IndexError, "Vertex index out of range (valid: 0, 1)"),
        (-3, IndexError, "Vertex index out of range (valid: 0, 1)"),
        (slice(0, 1), TypeError, "idx"),
        ("0", TypeError, "idx"),
        (2**64, OverflowError, ""),
    ],
)
def test_item_access_failures(idx, exc, text):
    with pytest.raises(exc) as info:
        Vertex(1, 2)[idx]
    assert text in str(info.value)


def test_repr_len_iteration_and_unpacking():
    v = Vertex(0, -7)
    assert repr(v) == "Vertex(0, -7)" == str(v)
    assert len(v) == 2
    assert list(v) == [0, -7]
    x, y = Vertex(3, 4)
    assert (x, y) == (3, 4)


@pytest.mark.parametrize("other", [[1, 2], (1,), (1, 2, 3), (1, 2**40), "ab", 1.5])
def test_other_must_be_vertex_or_pair(other):
    with pytest.raises(TypeError, match="argument 'other'") as info:
        Vertex(1, 2).dot(other)
    assert "VertexArg" in str(info.value) and "Vertex" in str(info.value) and "Tuple" in str(info.value)


def test_operators_are_not_implemented_for_non_points():
    with pytest.raises(TypeError):
        Vertex(1, 2) + [1, 2]
    with pytest.raises(TypeError):
        (1, 2) + Vertex(1, 2)  # no reflected form
    with pytest.raises(TypeError):
        Vertex(1, 2) - (1, 2**40)
    v = Vertex(1, 1)
    v += (1, 2)
    assert v == Vertex(2, 3)


def test_vertex_is_immutable():
    v = Vertex(1, 2)
    with pytest.raises(AttributeError):
        v.x = 3
    with pytest.raises(AttributeError):
        v.z = 3
    assert v == Vertex(1, 2)


METHOD_DOCS = {
    "distance_to": "Euclidean distance to another vertex (or `(x, y)` pair).",
    "min": "Component-wise minimum of the two vertices (bounding-box helper).",
    "max": "Component-wise maximum of the two vertices (bounding-box helper).",
    "dot": "Dot product (as a 64-bit integer to avoid overflow).",
    "cross": "2D pseudo-cross product / determinant (64-bit integer).",
}


def test_docstring_and_signatures():
    import inspect

    assert Vertex.__doc__ == "Represents a 2D point with integer coordinates."
    assert str(inspect.signature(Vertex)) == "(x, y)"
    for name, doc in METHOD_DOCS.items():
        method = getattr(Vertex, name)
        assert method.__text_signature__ == "($self, other)", name
        assert method.__doc__ == doc, name
    assert Vertex.x.__doc__ == "" and Vertex.y.__doc__ == ""
