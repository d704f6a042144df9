import zor_pux
from zor_pux import _core


def test_module_constant_and_all_order():
    assert _core.I32_MAX == 2**31 - 1
    names = list(_core.__all__)
    assert "I32_MAX" in names
    assert all(getattr(_core, n) is not None for n in names)
    assert _core.__doc__ == ""


def test_package_reexports_core():
    assert zor_pux.I32_MAX == _core.I32_MAX
