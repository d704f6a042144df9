"""A short tour of zor_pux: run with `make demo`."""

import zor_pux
from zor_pux import _core


def points_and_ids() -> None:
    """Vertices, layer ids and orientations: the small values every call takes."""
    from zor_pux import EndStyle, LayerId, Orientation, Vertex

    print("\n-- vertices")
    a, b = Vertex(0, 0), Vertex(3000, 4000)
    print(f"  {a!r} + (1000, 0) = {a + (1000, 0)!r}")
    print(f"  distance {a!r} -> {b!r} = {a.distance_to(b)} DBU")
    print(f"  dot = {b.dot((2, 1))}, cross = {b.cross((2, 1))}, min/max = {b.min((0, 5000))!r} / {b.max((0, 5000))!r}")
    x, y = b
    print(f"  unpacked x={x} y={y}; hash is stable: {hash(Vertex(1, 2))}")
    print(f"  wraps at 32 bits: Vertex(I32_MAX, 0) + (1, 0) = {Vertex(_core.I32_MAX, 0) + (1, 0)!r}")

    print("\n-- layer ids")
    metal1 = LayerId(68, 20)
    print(f"  LayerId(68, 20): layer={metal1.layer} datatype={metal1.datatype}")
    print(f"  LayerId.drawing(1): datatype={LayerId.drawing(1).datatype}")
    try:
        LayerId(70000)
    except OverflowError as e:
        print(f"  LayerId(70000) -> OverflowError: {e}")

    print("\n-- orientations and end styles")
    for name in ("R0", "R90", "R180", "R270", "MX", "MX90", "MX180", "MX270"):
        o = getattr(Orientation, name)
        print(f"  {o!r:<20} int={int(o)}")
    print(f"  {EndStyle.Butt!r}, {EndStyle.Round!r}, {EndStyle.Square!r}")
    try:
        Orientation()
    except TypeError as e:
        print(f"  Orientation() -> TypeError: {e}")


def technology() -> None:
    """The built-in demonstration technology."""
    from zor_pux import Technology

    print("\n-- technology")
    tech = Technology.default()
    print(tech.summary())
    print("\n-- its design rules")
    print(tech.active_rules)


def shapes_distance_travel() -> None:
    """Rectangles, polygons and paths as shapes: overlap, distance and free travel."""
    from zor_pux import EndStyle, Polygon, Rectangle, Shape

    print("\n-- shapes")
    box = Shape.rect(0, 0, 1000, 1000)
    ell = Shape.polygon([(2000, 0), (5000, 0), (5000, 600), (2600, 600), (2600, 3000), (2000, 3000)])
    wire = Shape.path([(0, 2000), (1500, 2000), (1500, 3500)], 200, EndStyle.Square)
    for s in (box, ell, wire):
        print(f"  {s!r:<40} bounds={s.bounds()}")
    print(f"  Polygon.rect(10, 5): area={Polygon.rect(10, 5).area}, to_numpy={Polygon.rect(10, 5).to_numpy().tolist()}")
    print(f"  the wire as polygons: {[len(p) for p in wire.to_polygons()]} vertices per piece")
    reversed_rect = Rectangle(1000, 0, 0, 500)
    print(f"  {reversed_rect!r} keeps its corners: width={reversed_rect.width}, translate(0, 0) -> {reversed_rect.translate(0, 0)!r}")

    print("\n-- distance")
    print(f"  box <-> L:    intersects={box.intersects(ell)}  distance={box.distance(ell)} DBU")
    print(f"  box <-> wire: intersects={box.intersects(wire)}  distance={box.distance(wire):.1f} DBU")
    print(f"  box <-> box moved by 500: distance={box.distance(box.translate(500, 0))} (overlap)")

    print("\n-- travel")
    # A block sliding right toward a neighbour of the same height (polygons: touching is not overlap).
    block = Shape.polygon(Polygon.rect(1000, 1000))
    neighbour = Shape.polygon(Polygon.rect(1000, 1000).translate(3000, 0))
    gap = block.distance(neighbour)
    print(f"  the block can travel {gap} DBU along +x before it meets its neighbour")
    for step in (int(gap) - 1, int(gap), int(gap) + 1):
        moved = block.translate(step, 0)
        print(f"  moved by {step}: intersects={moved.intersects(neighbour)}, distance={moved.distance(neighbour)}")


def hierarchy_and_gds() -> None:
    """A small hierarchical design on the demonstration technology, through GDSII and back."""
    import os
    import tempfile

    from zor_pux import Design, Instance, Orientation, Shape, Technology
    from zor_pux._core import Library  # the core class: Design takes it, not the wrapper

    print("\n-- hierarchy and GDSII")
    tech = Technology.default()
    lib = Library.with_technology("demo", tech)
    m1, via, m2 = (lib.layer_id_by_name(n) for n in ("METAL1", "VIA1", "METAL2"))
    contact = lib.create_cell("via_stack")
    lib.add_shape_to_cell(contact, m1, Shape.rect(-200, -200, 200, 200))
    lib.add_shape_to_cell(contact, via, Shape.rect(-100, -100, 100, 100))
    lib.add_shape_to_cell(contact, m2, Shape.rect(-200, -200, 200, 200))
    row = lib.create_cell("via_row")
    for i, o in enumerate((Orientation.R0, Orientation.R90, Orientation.MX, Orientation.R270)):
        lib.add_instance_to_cell(row, contact, Instance(f"v{i}", contact, 1000 * i, 0, o))
    top = lib.create_cell("top")
    lib.add_shape_to_cell(top, m2, Shape.path([(-500, 0), (3500, 0)], 300, _core.EndStyle.Square))
    for j in range(3):
        lib.add_instance_to_cell(top, row, Instance(f"row{j}", row, 0, 2000 * j, Orientation.R0))
    print(f"  cells: {Design(tech, lib).cell_names()}, top bounds {lib.cell_bounds('top')}")
    flat = lib.flatten(top)
    counts = {f"{l.layer}/{l.datatype}": len(flat.get_shapes_on_layer(l)) for l in flat.get_layers()}
    print(f"  flattened top: {dict(sorted(counts.items()))}")

    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "demo.gds")
        _core.write_gds_file(Design(tech, lib), path)
        back, units = _core.read_gds_file(path)
        print(f"  wrote {os.path.getsize(path)} bytes; read back {units} DBU per metre")
        print(f"  read-back top bounds {back.cell_bounds('top')}, "
              f"same as written: {back.cell_bounds('top') == lib.cell_bounds('top')}")


def booleans_and_offsets() -> None:
    """Union, difference and the shape operators; offsets that grow and shrink."""
    from zor_pux import Polygon, Rectangle, Shape, difference, intersection, union, xor

    print("\n-- booleans")
    a, b = Rectangle(0, 0, 1000, 1000), Rectangle(500, 500, 1500, 1500)
    print(f"  union of two overlapping squares: {union([a, b])}, area {union([a, b])[0].area}")
    (ring,) = difference([Rectangle(0, 0, 3000, 3000)], [Rectangle(1000, 1000, 2000, 2000)])
    print(f"  square minus inner square: {len(ring)} vertices, has_holes={ring.has_holes}, area={ring.area}")
    print(f"  (the hole rides on a zero-width keyhole slit: {[tuple(v) for v in ring.vertices[2:5]]} ...)")
    print(f"  intersection area {sum(p.area for p in intersection([a], [b]))}, "
          f"xor area {sum(p.area for p in xor([a], [b]))}")
    ell = Polygon([(0, 0), (3000, 0), (3000, 1000), (1000, 1000), (1000, 3000), (0, 3000)])
    print(f"  operators wrap results in PolygonList: ell - a = {ell - a!r}")
    print(f"  ell | [a, b] -> {len(ell | [a, b])} region(s); a ^ b -> {len(a ^ b)} region(s)")

    print("\n-- offsets")
    print(f"  Rectangle(0, 0, 1000, 400).offset(100) = {Rectangle(0, 0, 1000, 400).offset(100)!r}")
    print(f"  Rectangle(0, 0, 1000, 400).offset(-200) = {Rectangle(0, 0, 1000, 400).offset(-200)!r} (collapsed)")
    (grown,) = Shape.polygon(ell).offset(150)
    print(f"  L offset by 150: {grown!r}, bounds {grown.bounds()}")
    print(f"  L offset by -600: {Shape.polygon(ell).offset(-600)} (the arms vanish)")


def design_rule_check() -> None:
    """A small layout with mistakes, checked against the demonstration technology."""
    import inspect
    import linecache

    from zor_pux import Cell, LayerId, Shape, SourceContext, Technology, check_min_width_cell, run_drc

    print("\n-- design-rule check")
    tech = Technology.default()
    metal1, via1, metal2, poly = LayerId(7), LayerId(8), LayerId(9), LayerId(3)
    cell = Cell("mistakes")
    cell.add_shape(metal1, Shape.rect(0, 0, 100, 2000), check=False)        # 100 DBU wide, rule 250
    cell.add_shape(metal2, Shape.rect(0, 3000, 1000, 4000), check=False)    # 200 DBU apart, rule 300
    cell.add_shape(metal2, Shape.rect(1200, 3000, 2200, 4000), check=False)
    cell.add_shape(metal1, Shape.polygon([(4000, 0), (5000, 0), (5000, 2000), (4600, 2000), (4600, 1000),
                                          (4400, 1000), (4400, 2000), (4000, 2000)]), check=False)  # 200 slot
    cell.add_shape(via1, Shape.rect(8020, 50, 8270, 300), check=False)      # metal 1 overlaps it by 20
    cell.add_shape(metal1, Shape.rect(8000, 0, 8400, 400), check=False)
    cell.add_shape(metal2, Shape.rect(7970, 0, 8320, 350), check=False)
    cell.add_shape(metal1, Shape.rect(10000, 0, 10403, 400), check=False)   # off the 5 DBU grid
    cell.add_shape(poly, Shape.polygon([(12000, 0), (13000, 0), (13000, 800), (12500, 1100), (12000, 800)]),
                   check=False)                                             # 31° roof edges
    result = run_drc(cell, tech)
    print(f"  {result!r}")
    for v in result:
        print(f"  {v.rule_name:<8} {v.geometry_kind:<5} actual {v.actual_dbu:g} / required {v.required_dbu} DBU")
    print(result)  # the coloured report (plain when standard error is not a terminal)

    print("\n-- one width rule, pointing at the lines that made the shapes")

    def line_above() -> SourceContext:
        """The script line just above the caller's line, as a source context."""
        info = inspect.getframeinfo(inspect.currentframe().f_back)
        text = linecache.getline(info.filename, info.lineno - 1)
        return SourceContext(info.filename, info.lineno - 1, len(text) - len(text.lstrip()) + 1, text)

    narrow = Cell("narrow")
    narrow.add_shape(metal1, Shape.rect(0, 0, 60, 1000), check=False)
    first = line_above()
    narrow.add_shape(metal1, Shape.rect(1000, 0, 1090, 1000), check=False)
    second = line_above()
    sites = [first, second]
    report = check_min_width_cell(narrow, metal1, 120, rule_name="M1.W.demo", creation_contexts=sites)
    print(f"  {report!r}")
    print(report.render(color=True))


def _circle(r: float, n: int) -> list:
    import math
    return [(round(r * math.cos(2 * math.pi * i / n)), round(r * math.sin(2 * math.pi * i / n))) for i in range(n)]


def legalization() -> None:
    """Curved photonic shapes to grid-aligned 45° geometry that passes the width rule."""
    import math

    from zor_pux import LegalizeConfig, Polygon, difference, legalize_polygon, legalize_polygons

    print("\n-- legalization (1 DBU = 1 nm)")
    cfg = LegalizeConfig(16, 1, min_width=200)
    # A ring resonator: radius 10 µm, width 0.5 µm, 1000 vertices per circle.
    ring = difference([Polygon(_circle(10_000, 1000))], [Polygon(_circle(9_500, 1000))])
    legal_ring = legalize_polygons(list(ring), cfg)
    # A 90° bend: radius 5 µm, width 0.5 µm.
    n = 200
    outer = [(5250 * math.cos(math.pi / 2 * i / n), 5250 * math.sin(math.pi / 2 * i / n)) for i in range(n + 1)]
    inner = [(4750 * math.cos(math.pi / 2 * i / n), 4750 * math.sin(math.pi / 2 * i / n)) for i in range(n + 1)]
    bend = [(round(x), round(y)) for x, y in outer + inner[::-1]]
    legal_bend = legalize_polygon(bend, cfg)
    for name, polys in (("ring", legal_ring), ("bend", legal_bend)):
        verts = sum(len(p.vertices) for p in polys)
        edges = {"0/90": 0, "45": 0}
        for p in polys:
            pts = [tuple(v) for v in p.vertices]
            for a, b in zip(pts, pts[1:] + pts[:1]):
                dx, dy = b[0] - a[0], b[1] - a[1]
                if dx == 0 or dy == 0:
                    edges["0/90"] += 1
                elif abs(dx) == abs(dy):
                    edges["45"] += 1
        print(f"  {name}: {len(polys)} polygon(s), {verts} vertices, area {sum(p.area for p in polys) / 1e6:.3f} µm², "
              f"edges {edges}")
    from zor_pux import Cell, DrcRule, LayerId, Shape, Technology, run_drc

    tech = Technology()
    wg = LayerId(1, 0)
    tech.add_rule(DrcRule.min_width("WG.W.1", wg, 200))
    cell = Cell("photonic", tech=tech)
    cell.auto_check = False
    for p in legal_ring + legal_bend:
        cell.add_shape(wg, Shape.polygon(p))
    result = run_drc(cell, tech)
    print(f"  DRC on the legalized cell: {result!r}")


def relative_placement() -> None:
    """Shapes and instances placed beside each other at the spacing the rules ask for."""
    import warnings

    from zor_pux import (
        Cell,
        DrcRule,
        LayerId,
        Library,
        Polygon,
        Shape,
        Technology,
        Vertex,
        is_legal_placement,
        max_legal_translation,
        rebuild_interaction_cache,
        run_drc,
    )

    print("\n-- relative placement")
    m1, v1, m2, poly = LayerId(1), LayerId(2), LayerId(3), LayerId(4)
    tech = Technology()
    for rule in (
        DrcRule.min_width("M1.W", m1, 40),
        DrcRule.min_spacing_intra("M1.S", m1, 50),
        DrcRule.min_spacing_intra("M2.S", m2, 50),
        DrcRule.min_spacing_inter("PO.M1.S", poly, m1, 30),
        DrcRule.min_enclosure("M1.EN.V1", m1, v1, 10),
        DrcRule.min_enclosure("M2.EN.V1", m2, v1, 10),
    ):
        tech.add_rule(rule)
    cell = Cell("pads", tech=tech)

    # A row of pads: each one to the right of the last, at the M1 spacing (gap=None reads it).
    pad = Shape.rect(0, 0, 100, 100)
    cell.add_shape(m1, pad)
    row = [pad]
    for _ in range(3):
        row.append(cell.place_relative(row[-1], m1, m1, (100, 100), "right"))
    print("  pads:", "  ".join(str(p.bounds()) for p in row))

    # Ask the cache where a poly square may go next to the row.
    cell.ensure_layer(poly)
    rebuild_interaction_cache(cell, tech)
    probe = Polygon([Vertex(0, 0), Vertex(60, 0), Vertex(60, 60), Vertex(0, 60)])
    for spot in ((560, 20), (600, 20)):
        print(f"  60 x 60 on poly at {spot}: legal={is_legal_placement(probe, spot, cell, poly)}")
    travel = max_legal_translation(probe, (800, 20), -1, 0, cell, poly)
    print(f"  free travel from (800, 20) towards the row: {travel} DBU (550 + 30 = 580 is the limit)")

    # A via stack above the second pad: the M1 landing at the M1 spacing, then the M2 cap and
    # the via it encloses.
    landing = cell.place_relative(row[1], m1, m1, (60, 60), "top", "center")
    x0, y0, x1, y1 = landing.bounds()
    cell.add_shape(m2, Shape.rect(x0, y0, x1, y1))
    cell.add_shape(v1, Shape.rect(x0 + 20, y0 + 20, x1 - 20, y1 - 20))
    print(f"  via stack at {landing.bounds()}")
    print(f"  {run_drc(cell, tech)!r}")

    # The same cell warns when a script breaks a rule by hand.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        cell.add_shape(m1, Shape.rect(0, -60, 100, -20))
    for w in caught:
        print(f"  warning: {w.message}")

    print("\n-- relative instances")
    lib = Library("stacks")
    lib.set_technology(tech)
    stack = lib.create_cell("via_stack")
    for layer, shape in ((m1, Shape.rect(0, 0, 60, 60)), (m2, Shape.rect(0, 0, 60, 60)), (v1, Shape.rect(20, 20, 40, 40))):
        lib.add_shape_to_cell_unchecked(stack, layer, shape)
    pads = lib.create_cell("pad")
    lib.add_shape_to_cell_unchecked(pads, m1, Shape.rect(0, 0, 100, 100))
    top = Cell("top")
    anchor = lib.get_cell_by_name("pad")
    first = top.place_instance_relative(anchor, stack, "s0", "right", lib=lib)
    second = top.place_instance_relative(anchor, stack, "s1", "top", "start", gap=0, lib=lib)
    print(f"  gap=None starts s0 with the keep-out boxes touching, then slides it onto the M1 spacing: ({first.x}, {first.y})")
    print(f"  gap=0 puts s1's keep-out on the pad's: ({second.x}, {second.y})")


def render_configuration() -> None:
    """A cross-section render configuration for the demonstration technology, read as TOML."""
    import os

    print("\n-- render configuration")
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cross_section.toml")
    with open(path, encoding="utf-8") as f:
        config_json = _core.viz_toml_to_json(f.read())
    _core.viz_validate_config(config_json)
    print(f"  {os.path.basename(path)}: valid ({len(config_json)} bytes of JSON)")
    print(f"  required layers: {', '.join(_core.viz_required_layers(config_json))}")
    try:
        _core.viz_validate_config(config_json.replace('"t_sub + h_m1"', '"t_sub + h_m"', 1))
    except ValueError as e:
        print(f"  with a misspelt height -> ValueError: {e}")


def inverter_layout():
    """Two transistors, their contacts, two metals and the via between them: an inverter-like
    cell "top" on the demonstration technology, in a Design."""
    from zor_pux import Design, Shape, Technology
    from zor_pux._core import Library

    tech = Technology.default()
    lib = Library.with_technology("inverter", tech)
    layer = {n: lib.layer_id_by_name(n) for n in ("NWELL", "DIFF", "POLY", "CONT", "METAL1", "VIA1", "METAL2")}
    top = lib.create_cell("top")

    # Drawn as given: the rule-testing add_shape_to_cell asks each new metal to cover every
    # contact's enclosure region, which a cell of several separate metals cannot do.
    def rect(name, x0, y0, x1, y1):
        lib.add_shape_to_cell_unchecked(top, layer[name], Shape.rect(x0, y0, x1, y1))

    rect("NWELL", 3000, -1000, 6500, 2000)
    for x in (500, 3500):  # n and p diffusion, each crossed by a poly gate
        rect("DIFF", x, 0, x + 2000, 1000)
        rect("POLY", x + 900, -300, x + 1100, 1300)
    for x in (800, 1900, 3800, 4900):
        rect("CONT", x, 400, x + 200, 600)
        rect("METAL1", x - 100, 300, x + 300, 700)
    for x in (1900, 4900):
        rect("VIA1", x, 400, x + 200, 600)
    rect("METAL2", 1700, 250, 5300, 750)
    return Design(tech, lib)


def cross_section_svg(out_dir: str = "demo_out") -> str:
    """The layout above cut along y = 0.5 um with examples/cross_section.toml; returns the file."""
    import os

    print("\n-- cross-section SVG")
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "cross_section.toml"), encoding="utf-8") as f:
        config_json = _core.viz_toml_to_json(f.read())
    svg, warnings = _core.viz_render_svg(inverter_layout(), "top", config_json)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "cross_section.svg")
    with open(path, "w", encoding="utf-8") as f:
        f.write(svg)
    print(f"  wrote {path} ({len(svg)} bytes, {svg.count('<path')} faces, {len(warnings)} warnings)")
    write_outputs(out_dir, svg, config_json)
    try:
        _core.viz_render_svg(inverter_layout(), "missing", config_json)
    except ValueError as e:
        print(f"  an unknown cell -> ValueError: {e}")
    return path


def write_outputs(out_dir: str, svg: str, config_json: str) -> None:
    """The same section as a PDF and a PNG, and the cell as a 3-D model, beside the SVG."""
    import json
    import os

    pdf, _ = _core.viz_render_pdf(inverter_layout(), "top", config_json)
    png = _core.viz_svg_to_png(svg, 1)
    # The model is the same from any view mode; the axonometric one is what a 3-D viewer shows.
    config = json.loads(config_json)
    config["view"]["mode"] = "axonometric"
    glb = _core.viz_render_glb(inverter_layout(), "top", json.dumps(config))
    for name, data in (("cross_section.pdf", pdf), ("cross_section.png", png), ("inverter.glb", glb)):
        path = os.path.join(out_dir, name)
        with open(path, "wb") as f:
            f.write(data)
        print(f"  wrote {path} ({len(data)} bytes)")


def main() -> None:
    print("zor_pux tour")
    print("  I32_MAX =", _core.I32_MAX)
    print("  classes and functions:", len(_core.__all__) - 1, "registered")
    points_and_ids()
    technology()
    shapes_distance_travel()
    booleans_and_offsets()
    hierarchy_and_gds()
    design_rule_check()
    legalization()
    relative_placement()
    render_configuration()
    cross_section_svg()


if __name__ == "__main__":
    main()
