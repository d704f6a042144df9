"""Reading and validating a large render configuration: a generated JSON text of about 1 MB
(hundreds of solids with layer and height expressions, thousands of annotations, constants and
materials) through `viz_validate_config`, `viz_required_layers` and, for its TOML twin,
`viz_toml_to_json`. Median of several runs; the budget is well under 50 ms for read + validate.

    python3 bench/bench_viz_config.py [--repeat R] [--size-mb S]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))

from zor_pux import _core  # noqa: E402


def generate(target_bytes: int) -> dict:
    constants = {f"t{i}": 0.01 * (i + 1) for i in range(200)}
    constants["surface"] = 1.0
    materials = {f"mat{i}": {"fill": f"#{i * 7919 % 0xFFFFFF:06x}", "stroke": "none"} for i in range(64)}
    materials["tech"] = {"fill": "from_tech", "stroke": "#000000"}
    solids, annotations = [], []
    doc = {
        "schema_version": 1,
        "tech": {"expect_layers": [f"metal{i}" for i in range(1, 11)], "on_missing_layer": "warn"},
        "units": {"z": "um"},
        "constants": constants,
        "solid": solids,
        "annotation": annotations,
        "view": {"mode": "axonometric", "azimuth": 30, "elevation": 25, "scale": 40, "z_exaggeration": 3,
                 "margin": 20, "clip": {"xmin": -5, "zmax": 12}, "section": {"axis": "x", "offset": 1.5}},
        "style": {"materials": materials, "shading": [1, 0.5, 0.8, 0.6, 0.9]},
    }
    i = 0
    while len(json.dumps(doc)) < target_bytes:
        for _ in range(50):
            name = f"s{i}"
            earlier = f"s{i - 1}" if i else "DIE"
            expr = (f"grow(metal{i % 10 + 1} & via{i % 9 + 1}, t{i % 200}) | (poly - active) ^ {i % 60}:{i % 4}"
                    f" - shrink({earlier}, 0.05) & DIE")
            z0 = {"lands_on": [earlier]} if i and i % 7 == 0 else f"t{i % 200} + {i % 13} * 0.1"
            solids.append({"name": name, "expr": expr, "z": [z0, f"(t{(i + 1) % 200} + {i % 13}) * 1.5 + 0.2"],
                           "style": f"mat{i % 64}", "opacity": 0.8, "draw_order": i % 5, "label": f"Layer {i}"})
            for k in range(8):
                annotations.append({"kind": "callout", "at": [i * 0.5, k * 0.25], "text": f"note {i}.{k}",
                                    "label_at": [i * 0.5 + 1, k * 0.25 + 1, 2.5], "color": name})
            i += 1
    return doc


def median_ms(fn, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t) * 1e3)
    return statistics.median(times)


def toml_of(doc: dict) -> str:
    def value(v):
        if isinstance(v, bool):
            return "true" if v else "false"
        if isinstance(v, (int, float)):
            return repr(v)
        if isinstance(v, str):
            return json.dumps(v)
        if isinstance(v, list):
            return "[" + ", ".join(value(x) for x in v) + "]"
        return "{" + ", ".join(f"{k} = {value(x)}" for k, x in v.items()) + "}"

    lines = [f"{k} = {value(v)}" for k, v in doc.items() if not isinstance(v, (dict, list))]
    for k, v in doc.items():
        if isinstance(v, dict):
            lines.append(f"[{k}]")
            lines += [f"{kk} = {value(vv)}" for kk, vv in v.items()]
        elif isinstance(v, list):
            for item in v:
                lines.append(f"[[{k}]]")
                lines += [f"{kk} = {value(vv)}" for kk, vv in item.items()]
    return "\n".join(lines) + "\n"


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=15)
    ap.add_argument("--size-mb", type=float, default=1.0)
    args = ap.parse_args()

    doc = generate(int(args.size_mb * 1_000_000))
    text = json.dumps(doc)
    print(f"config: {len(text) / 1e6:.2f} MB, {len(doc['solid'])} solids, {len(doc['annotation'])} annotations")
    _core.viz_validate_config(text)
    print(f"viz_validate_config   {median_ms(lambda: _core.viz_validate_config(text), args.repeat):8.2f} ms")
    print(f"viz_required_layers   {median_ms(lambda: _core.viz_required_layers(text), args.repeat):8.2f} ms")
    print(f"json.loads (peer)     {median_ms(lambda: json.loads(text), args.repeat):8.2f} ms")
    toml = toml_of(doc)
    converted = _core.viz_toml_to_json(toml)
    _core.viz_validate_config(converted)
    print(f"viz_toml_to_json      {median_ms(lambda: _core.viz_toml_to_json(toml), args.repeat):8.2f} ms "
          f"({len(toml) / 1e6:.2f} MB TOML)")

    regions = os.path.join(ROOT, "build", "zor_viz", "zor_viz_regions_bench")
    if os.path.exists(regions):
        subprocess.call([regions])
    return 0


if __name__ == "__main__":
    sys.exit(main())
