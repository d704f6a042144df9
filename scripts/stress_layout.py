#!/usr/bin/env python3
"""Hostile layouts through DRC, placement and legalization, each case in a process of its own.

Every case is drawn from one seed: a technology with every rule kind at extreme thresholds,
rectangles, polygons and paths with coordinates up to +-2^31 and widths up to 2^31 - 1, mirrored
and rotated instances. The case runs `run_drc` in both modes, the interaction cache, the placement
queries, relative placement, the checked add and legalization. A case passes when every call
returns or raises an ordinary exception (a refused input); it fails when the process dies, hangs
past the time limit, runs out of memory or reaches the internal-error exception.

    python scripts/stress_layout.py --seconds 600          # what `make stress` runs
    python scripts/stress_layout.py --case 1234 --verbose  # one case, in this process

Not part of CI: the cases are random by design and the run is long.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import random
import resource
import signal
import subprocess
import sys
import time
from collections import Counter

I32_MIN, I32_MAX = -(2**31), 2**31 - 1

# ---- the case (runs in the child) ------------------------------------------------------------


def clamp32(v: int) -> int:
    return max(I32_MIN, min(I32_MAX, v))


def threshold(rng: random.Random) -> int:
    return rng.choice(
        [1, 2, 3, rng.randint(1, 1000), rng.randint(1, 10**6), rng.randint(1, 10**9), 2**30, I32_MAX - 1, I32_MAX]
    )


def scale(rng: random.Random) -> int:
    return rng.choice([100, 10**4, 10**6, 10**8, I32_MAX])


def point(rng: random.Random, s: int, grid: int = 1) -> tuple[int, int]:
    return (clamp32(rng.randint(-s, s) // grid * grid), clamp32(rng.randint(-s, s) // grid * grid))


def ring(rng: random.Random, s: int) -> list[tuple[int, int]]:
    """A polygon ring of one of several families: random, star, regular, octilinear, degenerate."""
    kind = rng.choice(["random", "star", "regular", "octilinear", "sliver", "degenerate", "huge_regular"])
    cx, cy = point(rng, s)
    if kind == "random":
        return [point(rng, s) for _ in range(rng.randint(3, 12))]
    if kind in ("star", "regular", "huge_regular"):
        n = rng.randint(3, 64) if kind != "huge_regular" else rng.choice([500, 2000, 20000])
        r = rng.randint(1, s)
        out = []
        for i in range(n):
            rr = r if kind != "star" or i % 2 == 0 else r * rng.uniform(0.05, 0.9)
            t = 2 * math.pi * i / n
            out.append((clamp32(cx + round(rr * math.cos(t))), clamp32(cy + round(rr * math.sin(t)))))
        return out
    if kind == "octilinear":
        out, x, y = [], cx, cy
        for _ in range(rng.randint(3, 16)):
            d = rng.randint(1, max(1, s // 4))
            dx, dy = rng.choice([(1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0), (-1, -1), (0, -1), (1, -1)])
            x, y = clamp32(x + dx * d), clamp32(y + dy * d)
            out.append((x, y))
        return out
    if kind == "sliver":
        w = rng.choice([1, 2, 3])
        x2, y2 = point(rng, s)
        return [(cx, cy), (x2, y2), (clamp32(x2 + w), clamp32(y2 + w))]
    # degenerate: repeated points, collinear points, fewer than three
    p = point(rng, s)
    return rng.choice([[p, p, p], [p, point(rng, s)], [(cx, cy), (cx + 1, cy), (cx + 2, cy)], [p]])


def shape_spec(rng: random.Random, s: int) -> tuple:
    """A shape as plain data, so that --verbose can print the case for a repro."""
    kind = rng.choice(["rect", "rect", "polygon", "path"])
    if kind == "rect":
        return ("rect", *point(rng, s), *point(rng, s))
    if kind == "polygon":
        return ("polygon", ring(rng, s))
    pts = [point(rng, s) for _ in range(rng.randint(1, 8))]
    if rng.random() < 0.5 and len(pts) > 2:  # an L or a zig-zag on the axes
        pts = [pts[0]] + [(pts[i][0], pts[i - 1][1]) if i % 2 else (pts[i - 1][0], pts[i][1]) for i in range(1, len(pts))]
    width = rng.choice([0, 1, 2, rng.randint(1, 10**6), rng.randint(1, I32_MAX), I32_MAX])
    return ("path", pts, width, rng.choice(["Butt", "Square", "Round"]))


def make_shape(core, desc: tuple):
    if desc[0] == "rect":
        return core.Shape.rect(*desc[1:])
    if desc[0] == "polygon":
        return core.Shape.polygon(desc[1])
    return core.Shape.path(desc[1], desc[2], getattr(core.EndStyle, desc[3]))


def shape(core, rng: random.Random, s: int, case: "Case"):
    desc = shape_spec(rng, s)
    case.show("shape", desc)
    return make_shape(core, desc)


class Case:
    """Runs named steps; an ordinary exception is a refusal and the case goes on."""

    def __init__(self, verbose: bool):
        self.verbose = verbose
        self.refused: Counter[str] = Counter()
        self.times: dict[str, float] = {}

    def show(self, what: str, data) -> None:
        if self.verbose:
            print(f"  {what}: {data!r}", file=sys.stderr)

    def step(self, name: str, fn, *args, **kwargs):
        # The driver reports the last step a dead or hung case started.
        print(f"> {name}", file=sys.stderr, flush=True)
        t0 = time.perf_counter()
        try:
            return fn(*args, **kwargs)
        except MemoryError:
            raise
        except Exception as e:  # InternalError derives from BaseException and is not caught here
            self.refused[f"{name}: {type(e).__name__}"] += 1
            if self.verbose:
                print(f"  {name}: {type(e).__name__}: {str(e).splitlines()[0][:160]}", file=sys.stderr)
            return None
        finally:
            dt = time.perf_counter() - t0
            self.times[name] = max(self.times.get(name, 0.0), dt)
            if self.verbose:
                print(f"  {name}: {dt:.3f} s", file=sys.stderr)


def run_case(seed: int, verbose: bool) -> dict:
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
    from zor_pux import _core as core

    rng = random.Random(seed)
    case = Case(verbose)
    layers = [core.LayerId(n) for n in (1, 2, 3)]
    s = scale(rng)

    tech = core.Technology()
    for i, layer in enumerate(layers):
        if rng.random() < 0.8:
            tech.add_rule(core.DrcRule.min_width(f"W{i}", layer, threshold(rng)))
        if rng.random() < 0.8:
            tech.add_rule(core.DrcRule.min_spacing_intra(f"S{i}", layer, threshold(rng)))
        if rng.random() < 0.5:
            tech.add_rule(core.DrcRule.min_notch(f"N{i}", layer, threshold(rng)))
    for i in range(rng.randint(0, 3)):
        a, b = rng.sample(layers, 2)
        if rng.random() < 0.5:
            tech.add_rule(core.DrcRule.min_spacing_inter(f"X{i}", a, b, threshold(rng)))
        else:
            tech.add_rule(core.DrcRule.min_enclosure(f"E{i}", a, b, threshold(rng)))

    for r in tech.all_rules():
        case.show("rule", (r[0], r[0].threshold_dbu, r[0].other_layer_id))
    lib = core.Library.with_technology("stress", tech)
    master = lib.create_cell("master")
    top = lib.create_cell("top")
    for _ in range(rng.randint(0, 6)):
        case.step("add master shape", lib.add_shape_to_cell_unchecked, master, rng.choice(layers), shape(core, rng, s, case))
    for _ in range(rng.randint(1, 30)):
        case.step("add shape", lib.add_shape_to_cell_unchecked, top, rng.choice(layers), shape(core, rng, s, case))
    orients = [getattr(core.Orientation, n) for n in ("R0", "R90", "R180", "R270", "MX", "MX90", "MX180", "MX270")]
    for i in range(rng.randint(0, 4)):
        x, y = point(rng, s)
        orient = rng.choice(orients)
        case.show("instance", (x, y, orient))
        inst = core.Instance(f"i{i}", master, x, y, orient)
        case.step("add instance", lib.add_instance_to_cell, top, master, inst)

    flat = case.step("flatten", lib.flatten, top)
    if flat is None:
        flat = lib.get_cell_by_name("top")
    if flat is not None:
        for edge_pair in (True, False):
            res = case.step(f"run_drc edge_pair={edge_pair}", core.run_drc, flat, tech, edge_pair)
            if res is not None:
                case.step("render drc", res.render, False)
        case.step("rebuild cache", core.rebuild_interaction_cache, flat, tech)
        for _ in range(4):
            fp = core.Polygon(rng.choice([[(0, 0), (10, 0), (10, 10), (0, 10)], ring(rng, rng.choice([10, 1000, s]))]))
            layer = rng.choice(layers)
            pos = point(rng, s)
            case.step("is_legal_placement", core.is_legal_placement, fp, pos, flat, layer)
            dx, dy = rng.choice([(1, 0), (-1, 0), (0, 1), (0, -1), (1, 1), (3, -2)])
            case.step("max_legal_translation", core.max_legal_translation, fp, pos, dx, dy, flat, layer)
        shapes = [sh for lay in layers for sh in (flat.get_shapes_on_layer(lay) or [])]
        for _ in range(3):
            if not shapes:
                break
            anchor = rng.choice(shapes)
            size = (rng.choice([1, 20, rng.randint(1, I32_MAX), I32_MAX]), rng.choice([1, 10, rng.randint(1, I32_MAX)]))
            gap = rng.choice([None, 0, threshold(rng), core.Gap.from_drc(rng.choice([0, threshold(rng)]))])
            case.step(
                "place_relative",
                flat.place_relative,
                anchor,
                rng.choice(layers),
                rng.choice(layers),
                size,
                rng.choice(["left", "right", "top", "bottom"]),
                rng.choice(["start", "center", "end"]),
                gap,
            )
        for _ in range(3):
            case.step("checked add", lib.add_shape_to_cell, top, rng.choice(layers), shape(core, rng, s, case))
        if rng.random() < 0.3:
            layer = rng.choice(layers)
            case.show("legalize layer", (layer.layer, layer.datatype))
            case.step("legalize_cell_layer", core.legalize_cell_layer, flat, layer, tech)

    for _ in range(3):
        target, t = ring(rng, s), threshold(rng)
        case.show("width target", (target, t))
        case.step("check_min_width_morphological", core.check_min_width_morphological, target, t)

    for _ in range(2):
        grid = rng.choice([1, 1, 5, 10, 1000])
        step = grid * 2 ** rng.randint(0, 12)
        kwargs = {}
        if rng.random() < 0.7:
            kwargs["min_width"] = rng.choice([1, grid, step, rng.randint(1, 10**6), 10**9])
        if rng.random() < 0.4:
            kwargs["min_notch"] = rng.choice([1, grid, step, rng.randint(1, 10**6)])
        if rng.random() < 0.3:
            kwargs["outward"] = True
        cfg = case.step("LegalizeConfig", core.LegalizeConfig, step, grid, **kwargs)
        if cfg is None:
            continue
        target = ring(rng, rng.choice([1000, 10**5, s]))
        case.show("legalize target", (target, step, grid, kwargs))
        case.step(f"legalize_polygon outward={kwargs.get('outward', False)}", core.legalize_polygon, target, cfg)

    return {"refused": dict(case.refused), "times": case.times}


# ---- the driver (runs each case in a child under limits) -------------------------------------


def limit_child(mem_mb: int):
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (mem_mb << 20, mem_mb << 20))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        os.setsid()

    return apply


def run_child(seed: int, timeout: float, mem_mb: int) -> tuple[str, str, float, dict]:
    cmd = [sys.executable, os.path.abspath(__file__), "--case", str(seed)]
    t0 = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=limit_child(mem_mb))
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        _, err = proc.communicate()
        steps = [ln for ln in err.decode(errors="replace").splitlines() if ln.startswith("> ")]
        where = f" in {steps[-1][2:]}" if steps else ""
        return "timeout", f"no answer within {timeout:.0f} s{where}", time.perf_counter() - t0, {}
    dt = time.perf_counter() - t0
    text = err.decode(errors="replace").strip().splitlines()
    steps = [ln[2:] for ln in text if ln.startswith("> ")]
    last = (text[-1] if text else "") + (f" (in {steps[-1]})" if steps else "")
    if proc.returncode < 0:
        return "crash", f"signal {-proc.returncode} ({signal.Signals(-proc.returncode).name}); {last}", dt, {}
    if proc.returncode == 3:
        return "internal", last, dt, {}
    if proc.returncode == 4:
        return "memory", last, dt, {}
    if proc.returncode != 0:
        return "crash", f"exit {proc.returncode}; {last}", dt, {}
    return "ok", "", dt, json.loads(out.decode())


def drive(args) -> int:
    first = args.seed if args.seed is not None else random.SystemRandom().randrange(2**32)
    deadline = time.monotonic() + args.seconds
    seeds = iter(range(first, first + 10**9))
    outcomes: Counter[str] = Counter()
    refused: Counter[str] = Counter()
    failures: list[tuple[int, str, str]] = []
    slowest: list[tuple[float, int]] = []
    slow_steps: dict[str, tuple[float, int]] = {}
    cases = 0
    print(f"stress: seeds from {first}, {args.jobs} at a time, {args.timeout:.0f} s and {args.mem_mb} MB per case")

    from concurrent.futures import FIRST_COMPLETED, ThreadPoolExecutor, wait

    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        pending = {}
        while True:
            while len(pending) < args.jobs and time.monotonic() < deadline:
                seed = next(seeds)
                pending[pool.submit(run_child, seed, args.timeout, args.mem_mb)] = seed
            if not pending:
                break
            done, _ = wait(pending, return_when=FIRST_COMPLETED)
            for fut in done:
                seed = pending.pop(fut)
                kind, why, dt, info = fut.result()
                cases += 1
                outcomes[kind] += 1
                slowest.append((dt, seed))
                if kind != "ok":
                    failures.append((seed, kind, why))
                    print(f"  seed {seed}: {kind}: {why}", flush=True)
                for k, v in info.get("refused", {}).items():
                    refused[k] += v
                for k, v in info.get("times", {}).items():
                    if v > slow_steps.get(k, (0.0, 0))[0]:
                        slow_steps[k] = (v, seed)

    slowest.sort(reverse=True)
    print(f"\n{cases} cases in {args.seconds:.0f} s: " + ", ".join(f"{k} {v}" for k, v in sorted(outcomes.items())))
    print("slowest cases: " + ", ".join(f"seed {s} {t:.1f} s" for t, s in slowest[:5]))
    print("slowest call of each step:")
    for k, (v, sd) in sorted(slow_steps.items(), key=lambda kv: -kv[1][0]):
        print(f"  {k:<40} {v:8.3f} s  (seed {sd})")
    if refused:
        print("refused inputs (an ordinary exception):")
        for k, v in refused.most_common():
            print(f"  {k:<60} {v}")
    if failures:
        print(f"\n{len(failures)} failing case(s); repeat one with: python {sys.argv[0]} --case SEED --verbose")
        return 1
    return 0


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seconds", type=float, default=600.0, help="how long to draw new cases")
    ap.add_argument("--seed", type=int, default=None, help="the first seed (random when not given)")
    ap.add_argument("--jobs", type=int, default=2, help="cases at a time")
    ap.add_argument("--timeout", type=float, default=30.0, help="seconds a case may take")
    ap.add_argument("--mem-mb", type=int, default=3072, help="address space a case may take")
    ap.add_argument("--case", type=int, default=None, help="run one case in this process")
    ap.add_argument("--verbose", action="store_true", help="with --case: every step and refusal")
    args = ap.parse_args()
    if args.case is None:
        return drive(args)
    try:
        result = run_case(args.case, args.verbose)
    except MemoryError:
        print("MemoryError: the case ran out of its address space", file=sys.stderr)
        return 4
    except BaseException as e:  # the internal-error exception is a BaseException
        if type(e).__name__ == "InternalError":
            print(f"InternalError: {str(e).splitlines()[0] if str(e) else ''}", file=sys.stderr)
            return 3
        raise
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
