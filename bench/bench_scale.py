"""Scale on large and hostile input: each case against its target, with the measured figure.

    python3 bench/bench_scale.py [--quick]

Hierarchy edits (keep-outs with the demonstration technology), curved paths, big polygons
(triangulation through distance and intersects, offsetting a comb) and technology-file memory.
Every case runs on fresh objects; times are the median of the repeats, except where the maximum
is the figure that matters (per-edit times). --quick shrinks the inputs for a smoke run.
"""

import argparse
import math
import os
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "python"))

from zor_pux import _core as zc  # noqa: E402
from zor_pux._core import Instance, Orientation, Shape  # noqa: E402

ROWS = []


def report(name, figure, target, ok):
    ROWS.append((name, figure, target, "ok" if ok else "MISSED"))
    print(f"{name:<58} {figure:>16}   target {target:<12} {'ok' if ok else 'MISSED'}", flush=True)


def timed(fn, repeat=1):
    times = []
    result = None
    for _ in range(repeat):
        t = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t)
    return statistics.median(times), result


# ---- hierarchy edits ---------------------------------------------------------------------------


def array_library(levels, pitch=1000):
    """A hierarchical 2x2 array: each level places the level below four times."""
    lib = zc.Library.with_technology("L", zc.Technology.default())
    m1 = lib.layer_id_by_name("METAL1")
    leaf = lib.create_cell("leaf")
    lib.add_shape_to_cell_unchecked(leaf, m1, Shape.rect(0, 0, 100, 100))
    cur = leaf
    for k in range(levels):
        c = lib.create_cell(f"L{k + 1}")
        for i in range(4):
            lib.add_instance_to_cell(c, cur, Instance(f"i{i}", cur, (i % 2) * pitch, (i // 2) * pitch, Orientation.R0))
        cur, pitch = c, pitch * 2
    return lib, leaf, m1, f"L{levels}"


def bench_hierarchy(quick):
    levels = 5 if quick else 8
    lib, leaf, m1, top = array_library(levels)
    per_edit = []
    for e in range(20):
        t = time.perf_counter()
        lib.add_shape_to_cell(leaf, m1, Shape.rect(400, 600 * e, 900, 600 * e + 300))
        per_edit.append(time.perf_counter() - t)
    report(f"leaf edit, 2x2 array of {4 ** levels} placements (max of 20)", f"{max(per_edit) * 1e3:.3f} ms",
           "<= 10 ms", max(per_edit) <= 0.010)
    t, _ = timed(lambda: lib.get_cell_by_name(top))
    print(f"    (reading the top keep-out after those 20 edits: {t:.3f} s, once)")

    n = 20000 if quick else 200000
    for top_down in (True, False):
        lib = zc.Library("chain")
        ids = [lib.create_cell(f"c{i}") for i in range(n)]
        order = range(n - 1) if top_down else range(n - 2, -1, -1)

        def build():
            for i in order:
                lib.add_instance_to_cell(ids[i], ids[i + 1], Instance("i", ids[i + 1], 1, 0, Orientation.R0))

        t, _ = timed(build)
        try:
            lib.add_instance_to_cell(ids[-1], ids[0], Instance("x", ids[0], 0, 0, Orientation.R0))
            refused = False
        except ValueError:
            refused = True
        report(f"chain of {n} levels, {'top-down' if top_down else 'bottom-up'}, cycle refused={refused}",
               f"{t:.3f} s", "< 5 s", t < 5 and refused)

    for top_down in (True, False):
        lib = zc.Library.with_technology("dag", zc.Technology.default())
        m1 = lib.layer_id_by_name("METAL1")
        ids = [lib.create_cell(f"d{i}") for i in range(41)]
        lib.add_shape_to_cell(ids[-1], m1, Shape.rect(0, 0, 100, 100))
        order = range(40) if top_down else range(39, -1, -1)

        def build():
            for i in order:
                for k in range(2):
                    lib.add_instance_to_cell(ids[i], ids[i + 1], Instance(f"i{k}", ids[i + 1], 0, 0, Orientation.R0))
            lib.add_shape_to_cell_unchecked(ids[-1], m1, Shape.rect(0, 0, 100, 200))
            lib.get_cell_by_name("d0")

        t, _ = timed(build)
        report(f"40-level DAG, 2 per level, {'top-down' if top_down else 'bottom-up'}", f"{t:.3f} s", "< 5 s", t < 5)


# ---- curved paths -----------------------------------------------------------------------------


def circle(n, r, turn=2 * math.pi * 0.999):
    return [(round(r * math.cos(turn * i / n)), round(r * math.sin(turn * i / n))) for i in range(n)]


def bench_paths(quick):
    bent = Shape.path([(571014, -262155), (0, 0), (-572651, 258561)], 100, zc.EndStyle.Butt)
    pieces = len(zc.union([bent]))
    report("bent wire unites into", f"{pieces} polygon(s)", "1", pieces == 1)
    arc = Shape.path(circle(3000, 10**8), 100, zc.EndStyle.Butt)
    t, u = timed(lambda: zc.union([arc]), 3)
    report("3,000-point arc of radius 1e8", f"{len(u)} in {t:.3f} s", "1 region", len(u) == 1)
    n = 20000 if quick else 100000
    big = Shape.path(circle(n, 10**8), 100, zc.EndStyle.Butt)
    t, u = timed(lambda: zc.union([big]), 3)
    report(f"{n}-point path (radius 1e8) unites", f"{len(u)} in {t:.3f} s", "< 1 s, 1", t < 1 and len(u) == 1)
    dense = Shape.path(circle(n, 10**6), 100, zc.EndStyle.Butt)
    t, u = timed(lambda: zc.union([dense]), 1)
    print(f"    (a {n}-point path of radius 1e6, segments shorter than its width: {len(u)} in {t:.3f} s)")


# ---- big polygons -----------------------------------------------------------------------------


def star(n, r_in, r_out):
    return [
        (round((r_out if i % 2 else r_in) * math.cos(2 * math.pi * i / n)),
         round((r_out if i % 2 else r_in) * math.sin(2 * math.pi * i / n)))
        for i in range(n)
    ]


def bench_polygons(quick):
    for n in (4000, 16000):
        poly = Shape.polygon(star(n, 5 * 10**7, 10**8))
        far = Shape.rect(2 * 10**8, 0, 2 * 10**8 + 10, 10)
        t, _ = timed(lambda: (poly.distance(far), poly.intersects(far)))
        report(f"distance + intersects of a {n}-vertex star", f"{t:.3f} s", "not quadratic", t < 1)
    n = 100000 if quick else 1000000
    pts = star(n, 5 * 10**7, 10**8)
    poly = Shape.polygon(pts)
    near = Shape.rect(0, 0, 10, 10)
    t, hit = timed(lambda: poly.intersects(near))
    report(f"{n}-vertex star: first intersects (triangulates it)", f"{t:.3f} s", "< 2 s", t < 2)

    teeth = 2000 if quick else 10000
    comb = []
    for i in range(teeth):
        comb += [(i * 10, 0), (i * 10, 100), (i * 10 + 5, 100), (i * 10 + 5, 0)]
    comb += [(teeth * 10, 0), (teeth * 10, -10), (0, -10)]
    shape = Shape.polygon(comb)
    t, out = timed(lambda: shape.offset(1), 3)
    report(f"offset by 1 of a comb of {len(comb)} vertices ({teeth} teeth)", f"{t:.3f} s", "< 0.5 s", t < 0.5)
    t_union, _ = timed(lambda: zc.union([shape]), 3)
    print(f"    (its union: {t_union:.3f} s)")


# ---- technology files -------------------------------------------------------------------------


def big_tech_file(path, megabytes):
    layers = ["NWELL", "DIFF", "POLY", "CONT", "METAL1", "VIA1", "METAL2"]
    head = ["layerDefinitions( techLayers("]
    head += [f"  ( {name} {i + 1} L{i} )" for i, name in enumerate(layers)]
    head += [") )", "physicalRules( spacingRules("]
    with open(path, "w") as f:
        f.write("\n".join(head) + "\n")
        line = "".join(f'  ( minSpacing "{name}" 0.{(i % 9) + 1}5 ) ; {name}.S.{i}\n' for i, name in enumerate(layers))
        written = 0
        target = megabytes * 1024 * 1024
        while written < target:
            f.write(line)
            written += len(line)
        f.write(") )\n")
    return os.path.getsize(path)


def bench_tech(quick):
    megabytes = 5 if quick else 50
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "big.tf")
        size = big_tech_file(path, megabytes)
        # The peak of this process's own memory map (VmHWM): ru_maxrss would carry the parent's
        # peak across the exec.
        code = textwrap.dedent(
            f"""
            import sys
            sys.path.insert(0, {os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "python")!r})
            from zor_pux import _core
            def hwm():
                for line in open("/proc/self/status"):
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1]) * 1024
            before = hwm()
            tech = _core.load_tech_file({path!r})
            print(before, hwm())
            """
        )
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout.split()
        before, after = int(out[0]), int(out[1])
        ratio = (after - before) / size
        report(f"load of a {size / 2**20:.0f} MB technology file: peak memory", f"{ratio:.1f}x file size",
               "< 10x", ratio < 10)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    bench_hierarchy(args.quick)
    bench_paths(args.quick)
    bench_polygons(args.quick)
    bench_tech(args.quick)
    missed = [r for r in ROWS if r[3] != "ok"]
    print(f"\n{len(ROWS) - len(missed)} of {len(ROWS)} targets met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
