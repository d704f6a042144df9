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


def _forwarder(core_class, name):
    """A method of the wrapper that calls the core object's method ``name``, showing its
    signature and docstring to ``help()`` and ``inspect``."""
    core = getattr(core_class, name)

    def method(self, *args, **kwargs):
        return getattr(self._inner, name)(*args, **kwargs)

    method.__name__ = name
    method.__qualname__ = f"{core_class.__name__}.{name}"
    method.__doc__ = core.__doc__
    # inspect.signature follows __wrapped__ when asked, so importing the package neither loads
    # inspect nor works out a signature nobody may look at.
    method.__wrapped__ = core
    return method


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
            return cls._wrap(_CoreLibrary.with_technology(name, tech))

        with_technology.__func__.__doc__ = _CoreLibrary.with_technology.__doc__

        def __getattr__(self, item):
            # Only reached for names the wrapper lacks; an unset _inner (copy, unpickling) must not
            # recurse into itself.
            if item == "_inner":
                raise AttributeError(item)
            return getattr(self._inner, item)

        def __repr__(self) -> str:
            return repr(self._inner)

    # Every public method of the core library, with its signature and docstring, so that help()
    # and dir() show what a wrapper can do.
    for _name in dir(_CoreLibrary):
        if not _name.startswith("_") and _name not in vars(Library):
            setattr(Library, _name, _forwarder(_CoreLibrary, _name))
    del _name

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
