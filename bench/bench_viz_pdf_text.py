"""Time, size and peak memory of viz_render_pdf for one long annotation text, 8 KB to 1 MB: an
upright callout (text in the PDF) and a label on the floor of an axonometric view (glyph outlines),
each rendered in a fresh process.

    python3 bench/bench_viz_pdf_text.py [kilobytes ...]

The legend size is 8 so that a 1 MB line (about 5 million units long) stays within the reach of
the page's coordinates.
"""

import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

CHILD = r"""
import json, resource, sys, time
from zor_pux import Design, Shape, Technology, _core
from zor_pux._core import Library

kind, size = sys.argv[1], int(sys.argv[2])
tech = Technology.default()
lib = Library.with_technology("lib", tech)
top = lib.create_cell("top")
lib.add_shape_to_cell_unchecked(top, lib.layer_id_by_name("METAL1"), Shape.rect(0, 0, 6000, 6000))
text = ("lorem ipsum " * (size // 12 + 1))[:size]
annotation = {
    "callout": {"kind": "callout", "at": [1, 1, 0], "label_at": [2, 2, 1], "text": text},
    "floor label": {"kind": "label", "at": [1, 1, 0], "text": text},
}[kind]
config = json.dumps({
    "schema_version": 1,
    "view": {"mode": "axonometric", "azimuth": 30, "elevation": 30, "scale": 10, "z_exaggeration": 1, "margin": 2},
    "style": {"materials": {"m": {"fill": "#336699", "stroke": "#000000"}}, "legend": {"size": 8, "color": "#000000"}},
    "solid": [{"name": "a", "expr": "METAL1", "z": ["0", "1"], "style": "m"}],
    "annotation": [annotation],
})
design = Design(tech, lib)
start = time.perf_counter()
pdf, _ = _core.viz_render_pdf(design, "top", config)
print(time.perf_counter() - start, len(pdf), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""


def main() -> int:
    sizes = [int(a) for a in sys.argv[1:]] or [8, 32, 128, 256, 1024]
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "python"))
    print(f"{'text':>8} {'kind':<12} {'seconds':>8} {'us/char':>8} {'pdf MB':>8} {'peak MB':>8}")
    for kb in sizes:
        for kind in ("callout", "floor label"):
            try:
                out = subprocess.run([sys.executable, "-c", CHILD, kind, str(kb * 1024)], env=env, capture_output=True,
                                     text=True, timeout=900)
            except subprocess.TimeoutExpired:
                print(f"{kb:>6} KB {kind:<12} {'> 900':>8}")
                continue
            if out.returncode != 0:
                print(f"{kb:>6} KB {kind:<12} failed: {out.stderr.strip().splitlines()[-1:]}")
                continue
            seconds, size, peak_kb = out.stdout.split()
            seconds = float(seconds)
            print(f"{kb:>6} KB {kind:<12} {seconds:>8.2f} {seconds / (kb * 1024) * 1e6:>8.1f} "
                  f"{int(size) / 1e6:>8.1f} {int(peak_kb) / 1024:>8.0f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
