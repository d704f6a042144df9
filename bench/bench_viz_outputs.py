"""Time and size of the PDF, PNG (scale 1 and 4) and GLB outputs of the generated 100k-shape
block (the render benchmark's cross-section and axonometric scene).

    python3 bench/bench_viz_outputs.py [n]
"""

import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main() -> int:
    exe = os.path.join(ROOT, "build", "zor_viz", "zor_viz_outputs_bench")
    if not os.path.exists(exe):
        print(f"{exe} is missing: run `make build` first")
        return 1
    args = sys.argv[1:] or ["100000"]
    cmd = ["taskset", "-c", "0", exe, *args] if os.path.exists("/usr/bin/taskset") else [exe, *args]
    return subprocess.call(cmd)


if __name__ == "__main__":
    sys.exit(main())
