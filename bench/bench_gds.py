"""GDSII throughput and memory: zor_pux against gdstk and KLayout.

    python bench/bench_gds.py [--shapes 1000000] [--repeat 3]

Generates one design of about `--shapes` stored shapes (rectangles, polygons, paths) spread over
leaf cells that a top cell places through arrays and single references, then, each tool in a
fresh interpreter:
  read   the generated file into the tool's in-memory library,
  write  that library back to a new file,
  memory resident-memory growth per stored rectangle after reading a flat file of rectangles.
Prints a table of best-of-`--repeat` times and the ratios to zor_pux. Not part of the tests.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import textwrap

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def generate(path, shapes):
    import gdstk

    lib = gdstk.Library(name="BENCH", unit=1e-6, precision=1e-9)
    per_leaf = 1000
    leaves = max(1, shapes // per_leaf)
    top = lib.new_cell("TOP")
    for k in range(leaves):
        leaf = lib.new_cell(f"LEAF{k}")
        for i in range(per_leaf):
            x, y = (i % 40) * 2.0, (i // 40) * 2.0
            kind = i % 10
            if kind < 6:
                leaf.add(gdstk.rectangle((x, y), (x + 1.2, y + 0.8), layer=1 + kind % 3))
            elif kind < 9:
                leaf.add(gdstk.Polygon([(x, y), (x + 1.5, y), (x + 1.5, y + 0.5), (x + 0.5, y + 0.5),
                                        (x + 0.5, y + 1.5), (x, y + 1.5)], layer=4))
            else:
                leaf.add(gdstk.FlexPath([(x, y), (x + 1.0, y), (x + 1.0, y + 1.0)], 0.2, layer=5,
                                        simple_path=True))
        if k % 2 == 0:
            top.add(gdstk.Reference(leaf, (k * 100.0, 0), columns=4, rows=4, spacing=(90.0, 90.0)))
        else:
            top.add(gdstk.Reference(leaf, (k * 100.0, 500.0), rotation=1.5707963267948966))
    lib.write_gds(path)


def generate_flat(path, rectangles):
    import gdstk

    lib = gdstk.Library(name="FLAT", unit=1e-6, precision=1e-9)
    cell = lib.new_cell("FLAT")
    for i in range(rectangles):
        x, y = (i % 1000) * 2.0, (i // 1000) * 2.0
        cell.add(gdstk.rectangle((x, y), (x + 1.0, y + 1.0), layer=1))
    lib.write_gds(path)


TOOLS = {
    "zor_pux": dict(
        read="from zor_pux import _core\nlib, _ = _core.read_gds_file(SRC)",
        write="design = _core.Design(_core.Technology.default(), lib)\n_core.write_gds_file(design, DST)",
    ),
    "gdstk": dict(
        read="import gdstk\nlib = gdstk.read_gds(SRC)",
        write="lib.write_gds(DST)",
    ),
    "klayout": dict(
        read="import klayout.db as db\nlib = db.Layout()\nlib.read(SRC)",
        write="lib.write(DST)",
    ),
}

RUNNER = """
import json, os, resource, sys, time
SRC, DST = sys.argv[1], sys.argv[2]
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
{imports}
base = rss()
t0 = time.perf_counter()
{read}
t1 = time.perf_counter()
grown = rss() - base
{write_prep}
t2 = time.perf_counter()
{write}
t3 = time.perf_counter()
print(json.dumps(dict(read=t1 - t0, write=t3 - t2, rss=grown)))
"""


def run_tool(tool, src, dst, write=True):
    steps = TOOLS[tool]
    read_lines = steps["read"].splitlines()
    imports = "\n".join(l for l in read_lines if l.startswith(("import", "from")))
    read = "\n".join(l for l in read_lines if not l.startswith(("import", "from")))
    write_lines = steps["write"].splitlines() if write else ["pass"]
    code = RUNNER.format(imports=imports, read=read, write_prep="\n".join(write_lines[:-1]),
                         write=write_lines[-1])
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "python"))
    env.pop("ZOR_PROFILE", None)
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code), src, dst], env=env,
                         capture_output=True, text=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--shapes", type=int, default=1_000_000)
    ap.add_argument("--rects", type=int, default=1_000_000)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "design.gds")
        flat = os.path.join(tmp, "flat.gds")
        generate(src, args.shapes)
        generate_flat(flat, args.rects)
        print(f"design: {args.shapes} stored shapes, {os.path.getsize(src) / 1e6:.1f} MB; "
              f"flat: {args.rects} rectangles, {os.path.getsize(flat) / 1e6:.1f} MB")
        results = {}
        for tool in TOOLS:
            best = dict(read=float("inf"), write=float("inf"))
            for _ in range(args.repeat):
                r = run_tool(tool, src, os.path.join(tmp, f"out_{tool}.gds"))
                best = {k: min(best[k], r[k]) for k in best}
            mem = min(run_tool(tool, flat, os.devnull, write=False)["rss"] for _ in range(args.repeat))
            best["bytes_per_rect"] = mem / args.rects
            results[tool] = best
        ours = results["zor_pux"]
        print(f"| tool | read s | write s | read vs zor_pux | write vs zor_pux | B per rectangle |")
        print(f"|---|---|---|---|---|---|")
        for tool, r in results.items():
            print(f"| {tool} | {r['read']:.3f} | {r['write']:.3f} | {r['read'] / ours['read']:.2f}x "
                  f"| {r['write'] / ours['write']:.2f}x | {r['bytes_per_rect']:.0f} |")


if __name__ == "__main__":
    main()
