"""zor_pux: hierarchical IC and photonic layout from Python.

The compiled core lives in ``zor_pux._core``; this package adds the few pure-Python pieces the
core expects beside it: ``PolygonList`` (what shape operators return), the ``Library`` wrapper
(whose core library sits in ``_inner``) and the ``profile`` context manager.
"""

from __future__ import annotations

import contextlib

from . import _core
from ._core import *  # noqa: F401,F403

__all__ = list(_core.__all__) + ["PolygonList", "profile"]


class PolygonList(list):
    """A list of ``Polygon`` results, as returned by the shape operators ``| - & ^``."""

    def __init__(self, polygons=()):
        super().__init__(polygons)

    def __repr__(self) -> str:
        return f"PolygonList({list.__repr__(self)})"


if hasattr(_core, "Library"):
    _CoreLibrary = _core.Library

    class Library:
        """A layout library; the core object is kept in ``_inner`` and every call goes to it."""

        __slots__ = ("_inner",)

        def __init__(self, name: str):
            object.__setattr__(self, "_inner", _CoreLibrary(name))

        @classmethod
        def _wrap(cls, inner):
            obj = cls.__new__(cls)
            object.__setattr__(obj, "_inner", inner)
            return obj

        @classmethod
        def with_technology(cls, name: str, tech):
            """A library bound to a copy of ``tech`` (the core's static constructor, wrapped)."""
            return cls._wrap(_CoreLibrary.with_technology(name, tech))

        def __getattr__(self, item):
            # Only reached for names the wrapper lacks; an unset _inner (copy, unpickling) must not
            # recurse into itself.
            if item == "_inner":
                raise AttributeError(item)
            return getattr(self._inner, item)

        def __repr__(self) -> str:
            return repr(self._inner)

    if "Library" not in __all__:
        __all__.append("Library")


@contextlib.contextmanager
def profile(title: str | None = None):
    """Profile the enclosed block: opens a profiling session and prints its report on exit.

    Sessions nest; only the outermost prints the header and the report. Nothing is printed
    while profiling is off (see ``enable_profiling`` and ``ZOR_PROFILE``).
    """
    _core.profile_begin(title)
    try:
        yield
    finally:
        _core.profile_end()
