"""Laying out thousands of annotations: the example cross-section with 1,000, 4,000 and 10,000
callouts beside the figure (anchors spread over it, or all at one point, so that their texts
stack), and a mix of callouts with a place of their own, floor labels and rulers. Each new text
is placed where it overlaps no text placed before it; the time should grow about linearly with
the number of annotations. Median of several runs, each in a child process.

    python3 bench/bench_viz_annotations.py [n ...]

Before and after the texts placed so far were filed in a grid and a moved callout jumped past the
texts in its way (medians of three runs on the shared 8-core machine, seconds):

    scenario     1,000         4,000          10,000
    spread       0.87 -> 0.69  17.08 -> 3.92  10.09 after
    one anchor   1.14 -> 0.63  30.31 -> 2.72   6.94 after
    mixed        0.38 -> 0.40   2.05 -> 1.62   4.06 after

About 0.6 ms of each callout is the SVG library drawing its text to measure it, which grows
linearly; before, 10,000 callouts took more than a minute.
"""

import json
import os
import random
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))

SCENARIOS = ("spread", "one anchor", "mixed")


def annotations(scenario: str, n: int) -> list:
    rng = random.Random(54)
    out = []
    for i in range(n):
        x, z = rng.uniform(0.0, 5.0), rng.uniform(0.0, 2.6)
        if scenario == "spread":
            out.append({"kind": "callout", "at": [x, 0.5, z], "text": f"note {i}"})
        elif scenario == "one anchor":
            out.append({"kind": "callout", "at": [0.2, 0.5, 1.5], "text": f"note {i}"})
        elif i % 3 == 0:
            out.append({"kind": "callout", "at": [x, 0.5, z], "label_at": [x + 0.5, 0.5, z + 0.5], "text": f"c{i}"})
        elif i % 3 == 1:
            out.append({"kind": "label", "at": [x, 0.5, z], "text": f"label {i}"})
        else:
            out.append({"kind": "ruler", "from": [x, 0.0, z], "to": [x + 0.3, 0.0, z]})
    return out


CHILD = """
import json, sys, time
sys.path.insert(0, {examples!r})
from zor_pux import _core
import demo
design = demo.inverter_layout()
config = sys.stdin.read()
t = time.perf_counter()
svg, _ = _core.viz_render_svg(design, "top", config)
print(time.perf_counter() - t)
"""


def render_seconds(config: str) -> float:
    code = CHILD.format(examples=os.path.join(ROOT, "examples"))
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "python"))
    out = subprocess.run([sys.executable, "-c", code], input=config, capture_output=True, text=True, env=env,
                         check=True)
    return float(out.stdout.strip())


def main() -> int:
    from zor_pux import _core

    sizes = [int(a) for a in sys.argv[1:]] or [1000, 4000, 10000]
    with open(os.path.join(ROOT, "examples", "cross_section.toml"), encoding="utf-8") as f:
        base = json.loads(_core.viz_toml_to_json(f.read()))
    print(f"{'scenario':<12} {'annotations':>11} {'median s':>9}  runs")
    for scenario in SCENARIOS:
        for n in sizes:
            config = dict(base, annotation=annotations(scenario, n))
            runs = [render_seconds(json.dumps(config)) for _ in range(3)]
            print(f"{scenario:<12} {n:>11} {statistics.median(runs):>9.2f}  {len(runs)}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
