"""Rendering a generated block of 10k, 100k and 1M shapes over six solids: a cross-section at
every size and an axonometric view with pairwise face ordering up to 100k, each stage's time from
the profiler and the ordering's pair counts. The 100k renders should stay well under 10 s on one
core.

    python3 bench/bench_viz_render.py [n ...]
"""

import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main() -> int:
    exe = os.path.join(ROOT, "build", "zor_viz", "zor_viz_render_bench")
    if not os.path.exists(exe):
        print(f"{exe} is missing: run `make build` first")
        return 1
    sizes = sys.argv[1:] or ["10000", "100000", "1000000"]
    return subprocess.call(["taskset", "-c", "0", exe, *sizes] if os.path.exists("/usr/bin/taskset") else [exe, *sizes])


if __name__ == "__main__":
    sys.exit(main())
