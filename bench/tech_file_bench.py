"""Loading a foundry-style technology file: time of `load_tech_file` on generated files of a few
hundred to a few thousand lines (every section the reader knows, plus the display and property
sections real kits carry and the reader skips).

    python3 bench/tech_file_bench.py [--repeat R]
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "python"))

from zor_pux import _core  # noqa: E402


def foundry_tf(metals: int) -> str:
    base = [("NWELL", "NW"), ("PWELL", "PW"), ("DIFF", "OD"), ("POLY", "PO"), ("PIMP", "PP"),
            ("NIMP", "NP"), ("CONT", "CO"), ("RPO", "RPO"), ("HVT", "HV"), ("LVT", "LV")]
    layers = list(base)
    for i in range(1, metals + 1):
        layers.append((f"METAL{i}", f"M{i}"))
        if i < metals:
            layers.append((f"VIA{i}", f"V{i}"))
    purposes = [("drawing", 252, "drw"), ("pin", 251, "pin"), ("label", 237, "lbl"), ("net", 253, "net"),
                ("boundary", 236, "bnd"), ("fill", 250, "fil"), ("slot", 249, "slt")]
    out = [
        ";; Generated foundry-style technology file for load benchmarks.",
        "controls(",
        "  techParams(",
        "    ( mfgGrid 0.005 )",
        "    ( dbuPerUU 1000 )",
        "    ( vddName \"VDD\" )",
        "  ) ;techParams",
        "  viewTypeUnits( ( maskLayout \"micron\" 1000 ) ( schematic \"inch\" 160 ) )",
        ") ;controls",
        "",
        "layerDefinitions(",
        "  techPurposes(",
        "    ;( name  number  abbrev )",
    ]
    out += [f"    ( {n:<10} {num:<4} {a} )" for n, num, a in purposes]
    out += ["  ) ;techPurposes", "  techLayers(", "    ;( name  number  abbrev )"]
    out += [f"    ( {n:<10} {i + 1:<4} {a} )" for i, (n, a) in enumerate(layers)]
    out += ["  ) ;techLayers", "  techLayerPurposePriorities("]
    out += [f"    ( {n:<10} {p} )" for n, _ in layers for p, _, _ in purposes[:3]]
    out += ["  ) ;techLayerPurposePriorities", "  techDisplays("]
    out += [f"    ( {n:<10} {p:<8} {n.lower()}_{p}  t t t t t )" for n, _ in layers for p, _, _ in purposes[:2]]
    out += ["  ) ;techDisplays", ") ;layerDefinitions", "", "layerRules(", "  layerFunctions("]
    for n, _ in layers:
        fn = "metal" if n.startswith("METAL") else "cut" if n.startswith(("VIA", "CONT")) else "other"
        out.append(f"    ( {n:<10} \"{fn}\" )")
    out += ["  ) ;layerFunctions", "  viaLayers("]
    out.append("    ( POLY CONT METAL1 )")
    out += [f"    ( METAL{i} VIA{i} METAL{i + 1} )" for i in range(1, metals)]
    out += ["  ) ;viaLayers", "  streamLayers("]
    for i, (n, _) in enumerate(layers):
        for j, (p, _, _) in enumerate(purposes[:3]):
            out.append(f"    ( ( \"{n}\" \"{p}\" ) {i + 1:<4} {j} t )")
    out += ["  ) ;streamLayers", "  equivalentLayers( ( METAL1 M1_FILL ) )", ") ;layerRules", "", "physicalRules(",
            "  mfgGridResolution( ( 0.005 ) )", "  spacingRules(", "    ;( rule  layer  value )  ; name"]
    for n, a in layers:
        w = 0.05 * (1 + len(n) % 5)
        out.append(f"    ( minWidth     \"{n}\" {w:.2f} ) ; {a}.W.1")
        out.append(f"    ( minSpacing   \"{n}\" {w + 0.05:.2f} ) ; {a}.S.1")
        if n.startswith("METAL"):
            out.append(f"    ( minNotch     \"{n}\" {w:.2f} ) ; {a}.N.1")
            out.append(f"    ( minArea      \"{n}\" 0.05 ) ; {a}.A.1")
            out.append(f"    ( minSameNetSpacing \"{n}\" {w:.2f} )")
    out.append("    ( minSpacing \"POLY\" \"DIFF\" 0.05 ) ; PO.C.1")
    out += ["  ) ;spacingRules", "  orderedSpacingRules(", "    ( minEnclosure \"POLY\" \"CONT\" 0.01 ) ; PO.E.1"]
    for i in range(1, metals):
        out.append(f"    ( minEnclosure \"METAL{i}\" \"VIA{i}\" 0.01 ) ; M{i}.E.1")
        out.append(f"    ( minEnclosure \"METAL{i + 1}\" \"VIA{i}\" 0.01 ) ; M{i + 1}.E.2")
    out += ["  ) ;orderedSpacingRules", "  spacingTables("]
    for i in range(1, metals + 1):
        out.append(f"    ( minSpacing \"METAL{i}\" (( \"width\" nil nil \"length\" nil nil ) 0.1 )")
        out.append("      ( ( 0.0 0.0 ) 0.1 ( 0.0 1.0 ) 0.12 ( 1.5 0.0 ) 0.15 ( 1.5 1.5 ) 0.5 ) )")
    out += ["  ) ;spacingTables", ") ;physicalRules", "", "electricalRules(", "  characterizationRules("]
    for n, _ in layers:
        kind = "contactRes" if n.startswith(("VIA", "CONT")) else "sheetRes"
        out.append(f"    ( {kind:<10} \"{n}\" {0.05 + len(n) / 100:.3f} ) ; {n.lower()} resistance")
    out += ["  ) ;characterizationRules", ") ;electricalRules", "", "constraintGroups(",
            "  ( \"foundry\" nil", "    spacings("]
    out += [f"      ( minWidth \"METAL{i}\" 0.05 ) ; CG.M{i}.W" for i in range(1, metals + 1)]
    out += ["    ) ;spacings", "    orderedSpacings(", "      ( minEnclosure \"METAL1\" \"CONT\" 0.005 ) ; CG.M1.E",
            "    ) ;orderedSpacings", "    interconnect( ( validLayers ( \"METAL1\" \"METAL2\" ) ) )", "  )",
            "  ( \"LEFDefaultRouteSpec\" nil spacings( ( minWidth \"METAL1\" 0.1 ) ) )", ") ;constraintGroups", "",
            "devices(", "  symContactDevice("]
    for i in range(1, metals):
        out.append(f"    ( VIA{i}_C VIA{i} drawing METAL{i} drawing METAL{i + 1} drawing 0.05 0.05 ( 1 1 0.1 ) 0.01 0.01 )")
    out += ["  ) ;symContactDevice", "  ruleContactDevice( ( whatever ( x y ) ) )", ") ;devices", ""]
    return "\n".join(out)


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=50)
    args = ap.parse_args()
    print(f"{'metals':>6} {'lines':>6} {'bytes':>8} {'layers':>6} {'rules':>6} {'median ms':>10} {'max ms':>8}")
    with tempfile.TemporaryDirectory() as d:
        for metals in (4, 10, 40, 160):
            text = foundry_tf(metals)
            path = os.path.join(d, f"foundry{metals}.tf")
            with open(path, "w") as f:
                f.write(text)
            tech = _core.load_tech_file(path)
            times = []
            for _ in range(args.repeat):
                t0 = time.perf_counter()
                _core.load_tech_file(path)
                times.append((time.perf_counter() - t0) * 1000)
            print(f"{metals:>6} {text.count(chr(10)) + 1:>6} {len(text):>8} {len(tech.layers):>6} "
                  f"{len(tech.all_rules()):>6} {statistics.median(times):>10.3f} {max(times):>8.3f}")


if __name__ == "__main__":
    main()
