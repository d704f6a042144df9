import os
import sys

import pytest

# Tests import the in-tree build (python/zor_pux) unless an installed package is asked for.
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))


def turned(points, orient):
    """The points turned by `orient` quarter turns counter-clockwise, mirrored in x first from 4 on:
    the eight orientations of a placement."""
    out = []
    for x, y in points:
        if orient >= 4:
            x = -x
        for _ in range(orient % 4):
            x, y = -y, x
        out.append((x, y))
    return out


def core_has(*names):
    """Skip marker for tests that reach the frame through classes other files register."""
    from zor_pux import _core

    missing = [n for n in names if not hasattr(_core, n)]
    return pytest.mark.skipif(bool(missing), reason=f"not registered yet: {', '.join(missing)}")
