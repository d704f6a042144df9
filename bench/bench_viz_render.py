"""Rendering a generated block of 10k, 100k and 1M shapes over six solids: a cross-section at
every size and an axonometric view with pairwise face ordering up to 100k, each stage's time from
the profiler and the ordering's pair counts. The 100k renders should stay well under 10 s on one
core.

    python3 bench/bench_viz_render.py [n ...]

The block's oxide fills around the metals (opacity 0.3, draw order -1). Total times before and
after it was ordered against the solids it buries whatever its draw order (its top now painted
over them) and its faces against opaque buried metal were left out of the picture, medians of five
alternating runs on the shared machine, with the SVG's size:

    section      10k       91 ms ->   91 ms
    section     100k    1,152 ms -> 1,141 ms
    axonometric  10k      821 ms ->  288 ms     9.3 MB -> 6.0 MB
    axonometric 100k    6,140 ms -> 3,747 ms   94.7 MB -> 61.3 MB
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
