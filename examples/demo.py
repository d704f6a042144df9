"""A short tour of zor_pux: run with `make demo`."""

import zor_pux
from zor_pux import _core


def main() -> None:
    print("zor_pux tour")
    print("  I32_MAX =", _core.I32_MAX)


if __name__ == "__main__":
    main()
