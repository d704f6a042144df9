"""Spacing measured between the outlines of many-vertex shapes under rules far wider than the gap:
two discs side by side on two layers and on one layer, a disc in the hole of a frame 10^5 from it
all round, and a ring resonator (the same, 200 apart under 500).

    python bench/bench_drc_distance.py [--only NAME ...] [--timeout SECONDS]

Each row runs the C++ driver `zor_drc_distance_bench` (bench/drc_distance_bench.cpp) in a child
process of its own and reports the time of the check alone (the driver selects the shapes before
the clock starts), the child's peak memory, the findings and the distance found. A `run_drc`
around the same check adds the grid and angle checks and, in polygon mode on one layer, a notch
closing of the discs, which take far longer on these outlines than the distances do. Single
threaded. Not part of the tests.

Figures on the shared 8-core machine, before and after the closest pair was looked for through
edge trees (runs of consecutive edges bounded by their chords) instead of a grid whose cells were
as wide as the rule (check time, peak memory of the child):

    row                          before                after
    apart 100k under 1e7         10.91 s    46 MB      0.01 s    22 MB
    apart 300k under 1e7        219.97 s   124 MB      0.06 s    63 MB
    apart 1M under 1e7          > 300 s                0.13 s   162 MB
    same layer 100k under 1e7    38.22 s    80 MB      0.39 s    80 MB
    same layer 1M under 1e7     > 300 s                4.42 s   698 MB
    nested 100k under 1e7        64.44 s    76 MB      0.22 s    43 MB
    nested 1M under 1e7         > 300 s                7.87 s   344 MB
    resonator 1M under 500        8.13 s   702 MB      1.75 s   344 MB

The same-layer rows are mostly the union of the two discs; the nested rows are the slow case of
the trees, since every edge of the disc lies within a unit or so of the closest distance of some
hundred edges of the hole.

In a bounded run (what `run_drc` does) a check that would take more than 2^26 steps and 64 per
edge is refused with `drc::too_many_distances`; none of these rows comes near that.
"""

import argparse
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DRIVER = os.path.join(ROOT, "build", "zor_core", "zor_drc_distance_bench")

ROWS = [
    ("apart 100k under 1e7", ("apart", 100_000, 10**7)),
    ("apart 300k under 1e7", ("apart", 300_000, 10**7)),
    ("apart 1M under 1e7", ("apart", 1_000_000, 10**7)),
    ("same layer 100k under 1e7", ("same", 100_000, 10**7)),
    ("same layer 1M under 1e7", ("same", 1_000_000, 10**7)),
    ("nested 100k under 1e7", ("nested", 100_000, 10**7)),
    ("nested 1M under 1e7", ("nested", 1_000_000, 10**7)),
    ("resonator 1M under 500", ("resonator", 1_000_000, 500)),
]


def run_row(args, timeout):
    """Runs the driver; its output fields and peak memory in MB, or None past the timeout."""
    p = subprocess.Popen([DRIVER, *map(str, args)], stdout=subprocess.PIPE, text=True)
    start = time.monotonic()
    while True:
        pid, status, usage = os.wait4(p.pid, os.WNOHANG)
        if pid:
            out = p.stdout.read().split()
            p.stdout.close()
            p.returncode = os.waitstatus_to_exitcode(status)
            return out, usage.ru_maxrss / 1024
        if time.monotonic() - start > timeout:
            p.kill()
            p.wait()
            p.stdout.close()
            return None, None
        time.sleep(0.05)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--only", nargs="*", default=None, help="rows whose name contains one of these")
    ap.add_argument("--timeout", type=float, default=600.0, help="seconds a row may take")
    args = ap.parse_args()
    if not os.path.exists(DRIVER):
        sys.exit(f"{DRIVER} not built (make build)")
    header = f"{'row':<28} {'check':>10} {'peak':>10} {'findings':>9} {'distance':>12}"
    print(header)
    print("-" * len(header))
    for name, row in ROWS:
        if args.only and not any(o in name for o in args.only):
            continue
        out, peak = run_row(row, args.timeout)
        if out is None:
            print(f"{name:<28} {'> %gs' % args.timeout:>10}", flush=True)
            continue
        took, found, closest = float(out[0]), out[1], float(out[2])
        print(f"{name:<28} {took:9.2f}s {peak:8.0f}MB {found:>9} {closest:12.3f}", flush=True)


if __name__ == "__main__":
    main()
