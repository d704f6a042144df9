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

Then the painting order alone on a chain of faces, i before i + 1 and i + 2 before i, where every
face but the last two is taken by breaking a cycle and what is left of the group stays one group
of faces waiting on each other: each break walks the whole rest again, so the time grows with the
square of the chain (walking again only the part a break was made in would not help: that part is
all that is left). Medians of three runs of the bench (each the median of three orders) on the
shared machine:

    chain  5,000 faces    204 ms    4,998 cycle breaks
    chain 10,000 faces    823 ms    9,998 cycle breaks
    chain 20,000 faces  3,283 ms   19,998 cycle breaks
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
