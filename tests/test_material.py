"""Every integer ring is material, whichever way it runs and however its cell is placed.

A mirroring placement reverses the direction of every ring of its cell, and a file from another
tool may hold rings drawn either way. Where such a ring overlaps one running the other way, the
union, the legalized layer and the rendered scene must all still cover the overlap: each is
compared with KLayout's merge of the same GDSII file, which gives orientation no meaning."""

import json
import math
import re

import pytest

from zor_pux import Design, Instance, LegalizeConfig, Orientation, Shape, Technology, union, write_gds_file
from zor_pux import _core as core
from zor_pux._core import Library

kdb = pytest.importorskip("klayout.db")

ORIENTS = [Orientation.R0, Orientation.R90, Orientation.R180, Orientation.R270, Orientation.MX,
           Orientation.MX90, Orientation.MX180, Orientation.MX270]

# An L, asymmetric under every orientation, and a frame whose off-centre hole is carried in
# keyhole form (a slit from the right side to the hole's greatest vertex (600, 700), the hole
# run clockwise), each as drawn counter-clockwise.
ELL = [(0, 0), (1000, 0), (1000, 400), (400, 400), (400, 1000), (0, 1000)]
FRAME = [(0, 0), (1000, 0), (1000, 700), (600, 700), (600, 300), (300, 300), (300, 700), (600, 700),
         (1000, 700), (1000, 1000), (0, 1000)]

SCALE = 100  # SVG units per micrometre; the solids are 1 um thick


def place(orient, x, y):
    """The image of (x, y) under the orientation's point map (mirror about x first, then turn)."""
    if orient in (Orientation.MX, Orientation.MX90, Orientation.MX180, Orientation.MX270):
        y = -y
    for _ in range(int(orient) % 4):
        x, y = -y, x
    return x, y


def overlapping_pair(tech, ring, reverse, orient):
    """Two cells, one holding `ring` and one the same ring run the other way; the first placed
    unmirrored and the first (or, with `reverse`, the second) once more in `orient`, its box
    starting at (300, 200) so that the two copies overlap."""
    lib = Library.with_technology("lib", tech)
    m1 = lib.layer_id_by_name("METAL1")
    drawn = lib.create_cell("drawn")
    lib.add_shape_to_cell_unchecked(drawn, m1, Shape.polygon(ring))
    other = drawn
    if reverse:
        other = lib.create_cell("reversed")
        lib.add_shape_to_cell_unchecked(other, m1, Shape.polygon(ring[::-1]))
    top = lib.create_cell("top")
    lib.add_instance_to_cell(top, drawn, Instance("a", drawn, 0, 0, Orientation.R0))
    image = [place(orient, x, y) for x, y in ring]
    dx, dy = 300 - min(p[0] for p in image), 200 - min(p[1] for p in image)
    lib.add_instance_to_cell(top, other, Instance("b", other, dx, dy, orient))
    return lib, m1, top


def klayout_merged(lib, m1, tech, tmp_path):
    path = str(tmp_path / "pair.gds")
    write_gds_file(Design(tech, lib), path)
    layout = kdb.Layout()
    layout.read(path)
    top = layout.cell("top")
    return kdb.Region(top.begin_shapes_rec(layout.layer(m1.layer, m1.datatype))).merged()


def section_faces(design, y_um):
    """The cut faces of a section along x at height y, one metre-thick solid of METAL1: each face
    as (left, right) in DBU."""
    config = {
        "schema_version": 1,
        "view": {"mode": "section", "azimuth": 0, "elevation": 0, "scale": SCALE, "z_exaggeration": 1,
                 "margin": 0, "section": {"axis": "y", "offset": y_um}},
        "style": {"materials": {"m": {"fill": "#808080", "stroke": "none"}}},
        "solid": [{"name": "m1", "expr": "METAL1", "z": ["0", "1"], "style": "m"}],
    }
    svg, _ = core.viz_render_svg(design, "top", json.dumps(config))
    faces = []
    for d in re.findall(r'<path d="([^"]*)"', svg):
        xs = [float(x) for x, _ in re.findall(r"(-?[\d.]+),(-?[\d.]+)", d)]
        ys = [float(y) for _, y in re.findall(r"(-?[\d.]+),(-?[\d.]+)", d)]
        # A cut face of a 1 um slab is a rectangle one SCALE high.
        assert len(xs) == 4 and max(ys) - min(ys) == pytest.approx(SCALE)
        faces.append((min(xs) * 1000 / SCALE, max(xs) * 1000 / SCALE))
    return sorted(faces)


def klayout_cut(region, y):
    """The intervals the merged region covers along the line y, in DBU."""
    inside = (kdb.Edges([kdb.Edge(-10**6, y, 10**6, y)]) & region).merged()
    return sorted((e.x1, e.x2) if e.x1 < e.x2 else (e.x2, e.x1) for e in inside.each())


@pytest.mark.parametrize("orient", ORIENTS, ids=str)
@pytest.mark.parametrize("reverse", [False, True], ids=["same", "reversed"])
@pytest.mark.parametrize("ring", [ELL, FRAME], ids=["ell", "frame"])
def test_overlapping_mirrored_copies_cover_klayouts_merge(ring, reverse, orient, tmp_path):
    tech = Technology.default()
    lib, m1, top = overlapping_pair(tech, ring, reverse, orient)
    merged = klayout_merged(lib, m1, tech, tmp_path)
    flat = lib.flatten(top)
    shapes = flat.get_shapes_on_layer(m1)
    assert merged.area() < 2 * core.Polygon(ring).area  # the copies overlap

    united = union([p for s in shapes for p in s.to_polygons()])
    assert sum(p.area for p in united) == merged.area()
    assert len(united) == merged.count()

    legal = core.legalize_cell_layer(flat, m1, tech, LegalizeConfig(100, 100))
    assert sum(s.to_polygons()[0].area for s in legal.get_shapes_on_layer(m1)) == merged.area()

    design = Design(tech, lib)
    for y in (450, 650, 850):
        assert section_faces(design, y / 1000) == klayout_cut(merged, y)


# A Mach-Zehnder interferometer on one waveguide layer: a Y-branch splitter, two arms and the
# splitter again, turned round as the combiner. The lower arm is the upper one mirrored (MX), the
# combiner the splitter mirrored and turned (MX180), and each arm overlaps the branch ends by 200.
Y_BRANCH = [(0, -250), (2000, -250), (4000, -2250), (4000, -1750), (2250, 0), (4000, 1750), (4000, 2250),
            (2000, 250), (0, 250)]
ARM = [(3800, 1750), (14200, 1750), (14200, 2250), (10000, 2250), (10000, 2600), (8000, 2600), (8000, 2250),
       (3800, 2250)]


def interferometer(tech):
    lib = Library.with_technology("mzi", tech)
    wg = lib.layer_id_by_name("METAL1")
    branch = lib.create_cell("y_branch")
    lib.add_shape_to_cell_unchecked(branch, wg, Shape.polygon(Y_BRANCH))
    arm = lib.create_cell("arm")
    lib.add_shape_to_cell_unchecked(arm, wg, Shape.polygon(ARM))
    top = lib.create_cell("top")
    lib.add_instance_to_cell(top, branch, Instance("splitter", branch, 0, 0, Orientation.R0))
    lib.add_instance_to_cell(top, arm, Instance("upper", arm, 0, 0, Orientation.R0))
    lib.add_instance_to_cell(top, arm, Instance("lower", arm, 0, 0, Orientation.MX))
    lib.add_instance_to_cell(top, branch, Instance("combiner", branch, 18000, 0, Orientation.MX180))
    return lib, wg, top


def test_interferometer_with_mirrored_arm_and_combiner_is_one_waveguide(tmp_path):
    tech = Technology.default()
    lib, wg, top = interferometer(tech)
    merged = klayout_merged(lib, wg, tech, tmp_path)
    assert merged.count() == 1
    flat = lib.flatten(top)
    united = union([p for s in flat.get_shapes_on_layer(wg) for p in s.to_polygons()])
    assert len(united) == 1
    assert united[0].area == merged.area()
    # Legalized on a grid its corners lie on, the waveguide comes back as one piece, whole. (The
    # technology's own step is too coarse for the 45-degree branches, which is no orientation matter.)
    (legal,) = core.legalize_cell_layer(flat, wg, tech, LegalizeConfig(50, 50)).get_shapes_on_layer(wg)
    assert legal.to_polygons()[0].area == merged.area()
    # Sections along both arms, through the splitter's and the combiner's ports: one cut face each,
    # from the splitter's branch to the combiner's.
    design = Design(tech, lib)
    for y in (2000, -2000):
        (face,) = section_faces(design, y / 1000)
        assert [face] == klayout_cut(merged, y)


# ---- a rectangle is its box whichever pair of corners it was written with -----------------------

ORDERED = (0, 0, 1000, 1000)
SWAPPED = {"both corners": (1000, 1000, 0, 0), "x": (1000, 0, 0, 1000), "y": (0, 1000, 1000, 0)}


@pytest.mark.parametrize("corners", SWAPPED.values(), ids=SWAPPED)
def test_a_rectangle_with_swapped_corners_offsets_as_its_ordered_box(corners):
    # A rectangle whose grown corners did not stay in order was taken for one that collapsed:
    # every offset of these was empty.
    for d in (250, -100, -499, -500):
        assert [s.bounds() for s in Shape.rect(*corners).offset(d)] == [s.bounds() for s in Shape.rect(*ORDERED).offset(d)]
        assert repr(core.Rectangle(*corners).offset(d)) == repr(core.Rectangle(*ORDERED).offset(d))
    assert Shape.rect(*corners).offset(250)[0].bounds() == (-250, -250, 1250, 1250)
    # What was written is kept as written.
    assert Shape.rect(*corners).bounds() == corners


def placed_beside(tech, child_corners, rebuild):
    """Where `place_instance_relative` puts a cell holding one METAL1 rectangle to the right of a
    cell holding the ordered square: the two keep-outs abut."""
    lib = Library.with_technology("l", tech)
    m1 = lib.layer_id_by_name("METAL1")
    anchor = lib.create_cell("anchor")
    lib.add_shape_to_cell_unchecked(anchor, m1, Shape.rect(*ORDERED))
    child = lib.create_cell("child")
    lib.add_shape_to_cell_unchecked(child, m1, Shape.rect(*child_corners))
    if rebuild:
        lib.rebuild_cache_for_cell(child)
    placed = core.Cell("top").place_instance_relative(lib.get_cell_by_name("anchor"), child, "u", "right", "start",
                                                      lib=lib)
    return None if placed is None else (placed.x, placed.y)


@pytest.mark.parametrize("corners", SWAPPED.values(), ids=SWAPPED)
def test_a_rectangle_with_swapped_corners_keeps_out_as_its_ordered_box(corners):
    # Its keep-out and its cached spacing and enclosure regions came from that empty offset: a
    # neighbour at 100 was accepted under METAL1's spacing of 250, the cell had no keep-out to
    # place beside, and the whole box around it was forbidden to a via it encloses.
    tech = Technology.default()
    lib = Library.with_technology("l", tech)
    m1, via1 = lib.layer_id_by_name("METAL1"), lib.layer_id_by_name("VIA1")
    top = lib.create_cell("top")
    lib.add_shape_to_cell(top, m1, Shape.rect(*corners))
    with pytest.raises(ValueError, match=r"^\[drc::shape_rejected\]"):
        lib.add_shape_to_cell(top, m1, Shape.rect(1100, 0, 2100, 1000))
    lib.add_shape_to_cell(top, m1, Shape.rect(1250, 0, 2250, 1000))
    # M1.E.2: a via enclosed by 50 or more fits inside; one closer to the edge does not.
    lib.add_shape_to_cell(top, via1, Shape.rect(100, 100, 350, 350))
    with pytest.raises(ValueError, match=r"^\[drc::shape_rejected\]"):
        lib.add_shape_to_cell(top, via1, Shape.rect(700, 730, 950, 980))

    for rebuild in (False, True):
        assert placed_beside(tech, corners, rebuild) == placed_beside(tech, ORDERED, rebuild) == (1250, 0)

    # The regions a rebuilt cache forbids another layer: POLY keeps 100 from DIFF (PO.C.1).
    cell = core.Cell("c")
    poly, diff = lib.layer_id_by_name("POLY"), lib.layer_id_by_name("DIFF")
    cell.add_shape(diff, Shape.rect(*corners))
    cell.ensure_layer(poly)
    core.rebuild_interaction_cache(cell, tech)
    square = core.Polygon([(0, 0), (200, 0), (200, 200), (0, 200)])
    assert [core.is_legal_placement(square, (x, 0), cell, poly) for x in (1099, 1100)] == [False, True]
    assert core.max_legal_translation(square, (2000, 0), -1, 0, cell, poly) == 900


# ---- a ring that crosses itself is its material ----------------------------------------------------

def lemniscate(n, a):
    t = [2 * math.pi * i / n for i in range(n)]
    return [(round(a * math.cos(s) / (1 + math.sin(s) ** 2)), round(a * math.sin(s) * math.cos(s) / (1 + math.sin(s) ** 2)))
            for s in t]


def two_discs_through_the_origin(n, r):
    """One disc drawn counter-clockwise from the origin, then the other clockwise back to it."""
    t = [2 * math.pi * i / n for i in range(n)]
    return ([(round(-r + r * math.cos(s)), round(r * math.sin(s))) for s in t]
            + [(round(r - r * math.cos(s)), round(r * math.sin(s))) for s in t])


# (ring, whether its offsets are exact against KLayout's: no slanted edge but at 45 degrees)
TANGLED = {
    "bow-tie": ([(0, 0), (1000, 1000), (1000, 0), (0, 1000)], True),
    # Three squares meeting at corners, the middle one turning the other way.
    "rectilinear chain": ([(0, 0), (2000, 0), (2000, 2000), (4000, 2000), (4000, 4000), (3000, 4000), (3000, 1000),
                           (0, 1000)], True),
    "lemniscate": (lemniscate(40, 10000), False),
    "two discs through one point": (two_discs_through_the_origin(32, 5000), False),
    # Two squares joined by a slit through the gap between them, the second turning with the
    # first or against it.
    "bridged squares": ([(0, 0), (1000, 0), (1000, 500), (2000, 500), (2000, 0), (3000, 0), (3000, 1000), (2000, 1000),
                         (2000, 500), (1000, 500), (1000, 1000), (0, 1000)], True),
    "bridged squares turning opposite ways": ([(0, 0), (1000, 0), (1000, 500), (2000, 500), (2000, 1000), (3000, 1000),
                                               (3000, 0), (2000, 0), (2000, 500), (1000, 500), (1000, 1000), (0, 1000)],
                                              True),
}


def drawn_ways(ring):
    """The ring in both directions, from three starting vertices each."""
    for r in (ring, ring[::-1]):
        for k in (0, len(r) // 3, 2 * len(r) // 3):
            yield r[k:] + r[:k]


def region_of(polygons):
    out = kdb.Region()
    for p in polygons:
        out.insert(kdb.Polygon([kdb.Point(v.x, v.y) for v in p.vertices]))
    return out


@pytest.mark.parametrize("name", TANGLED)
def test_a_ring_that_crosses_itself_offsets_as_its_material(name):
    # Only the lobes turning with the ring's overall direction were offset: half a bow-tie, half a
    # lemniscate, one of two discs, one of two bridged squares.
    ring, exact = TANGLED[name]
    material = region_of(union([core.Polygon(ring)]))
    for d in (100, -20):
        theirs = material.sized(d, 5)
        areas = set()
        for r in drawn_ways(ring):
            ours = region_of([s.get_polygon() for s in Shape.polygon(r).offset(d)])
            areas.add(ours.merged().area())
            differ = ours ^ theirs
            # Slanted edges round their own way in each tool: a sliver at most a unit thin.
            assert (differ if exact else differ.sized(-1)).is_empty(), (d, r[:2])
        assert len(areas) == 1, d


def beside_each_region(ring, gap, side):
    """Squares of `side` whose nearest edge lies `gap` beyond each extreme of each region of the
    ring's material, all within a rule of more than about 1.5 gap of it."""
    for p in union([core.Polygon(ring)]):
        vs = [(v.x, v.y) for v in p.vertices]
        x0, x1 = min(x for x, _ in vs), max(x for x, _ in vs)
        y0, y1 = min(y for _, y in vs), max(y for _, y in vs)
        (_, ya), (_, yb) = [next(v for v in vs if v[0] == x) for x in (x0, x1)]
        (xa, _), (xb, _) = [next(v for v in vs if v[1] == y) for y in (y0, y1)]
        h = side // 2
        yield from [(x1 + gap, yb - h), (x0 - gap - side, ya - h), (xb - h, y1 + gap), (xa - h, y0 - gap - side)]


@pytest.mark.parametrize("name", TANGLED)
def test_a_ring_that_crosses_itself_keeps_out_beside_every_lobe(name):
    # The keep-out and the cached regions came from the offset: half the neighbours near the
    # material were accepted, which DRC then reported.
    ring, _ = TANGLED[name]
    tech = Technology.default()
    names = Library.with_technology("names", tech)
    m1, poly, diff = (names.layer_id_by_name(n) for n in ("METAL1", "POLY", "DIFF"))
    for r in (ring, ring[::-1]):
        def add_beside(x, y, side=300):
            lib = Library.with_technology("l", tech)
            top = lib.create_cell("top")
            lib.add_shape_to_cell(top, m1, Shape.polygon(r))
            lib.add_shape_to_cell(top, m1, Shape.rect(x, y, x + side, y + side))

        # METAL1 keeps 250 from itself.
        for x, y in beside_each_region(r, 100, 300):
            with pytest.raises(ValueError, match=r"^\[drc::shape_rejected\]"):
                add_beside(x, y)
        # Beyond the rule (and the unit a slanted outline rounds outward) a neighbour fits.
        add_beside(max(x for x, _ in r) + 260, min(y for _, y in r))

        # POLY keeps 100 from DIFF (PO.C.1), as a rebuilt cache holds it.
        cell = core.Cell("c")
        cell.add_shape(diff, Shape.polygon(r))
        cell.ensure_layer(poly)
        core.rebuild_interaction_cache(cell, tech)
        square = core.Polygon([(0, 0), (200, 0), (200, 200), (0, 200)])
        assert not any(core.is_legal_placement(square, at, cell, poly) for at in beside_each_region(r, 50, 200))
        assert core.is_legal_placement(square, (max(x for x, _ in r) + 110, 0), cell, poly)


# ---- a ring that crosses itself is its material in the placement cache -------------------------

M1, V1 = core.LayerId(1), core.LayerId(3)


def box(x0, y0, x1, y1):
    return core.Polygon([(x0, y0), (x1, y0), (x1, y1), (x0, y1)])


VIA = box(0, 0, 40, 40)


def diamond_chain(n, pitch=512):
    """A zigzag of n points and its mirror image drawn back as one ring: the two cross at every half
    pitch, so that between the first and last triangle lie n - 2 diamonds, each turning the other
    way from the one before (the ring's signed area is that of one lobe or none)."""
    a = [(i * pitch, pitch if i % 2 else 0) for i in range(n)]
    b = [(i * pitch, 0 if i % 2 else pitch) for i in range(n)]
    return a + b[::-1]


def cached_both_ways(tech, drawn, added):
    """The cell holding `drawn` (layer, shape) and then `added`, its cache kept by the library's
    checked adds, and the same cell with its cache rebuilt at once."""
    lib = Library.with_technology("l", tech)
    top = lib.create_cell("top")
    rebuilt = core.Cell("top")
    for layer, shape in [*drawn, *added]:
        lib.add_shape_to_cell(top, layer, shape)
        rebuilt.add_shape(layer, shape)
    core.rebuild_interaction_cache(rebuilt, tech)
    return lib, top, [lib.get_cell_by_name("top"), rebuilt]


def drc_rules_hit(tech, shapes):
    cell = core.Cell("c")
    for layer, shape in shapes:
        cell.add_shape(layer, shape)
    return sorted({v.rule_name for v in core.run_drc(cell, tech).violations})


# Past 64 vertices a ring is halved into parts whose lobes may cancel (the halving lines fall on
# multiples of powers of two, here where diamonds meet); from 4,096 on the exact cut is tried
# first, which refuses a ring that crosses itself.
CHAINS = {"60 vertices": 30, "80 vertices": 40, "4200 vertices": 2100}


@pytest.mark.parametrize("n", CHAINS.values(), ids=CHAINS)
def test_a_chain_of_diamonds_drawn_as_one_ring_keeps_a_via_off_every_diamond_at_spacing_zero(n):
    # At threshold 0 the ring went into the cache as drawn, which the queries read as empty, or
    # was halved into parts whose opposite lobes cancelled and were dropped: a via was accepted
    # over every diamond, and run_drc then reported each.
    tech = core.Technology()
    tech.add_rule(core.DrcRule.min_spacing_inter("S", M1, V1, 0))
    diamonds = range(1, n - 1) if n < 100 else range(1, n - 1, 97)
    centre = [(k * 512 - 20, 236) for k in diamonds]
    # Between two diamonds, above where they cross: no material within 100.
    apart = [(k * 512 + 236, 420) for k in diamonds]
    ring = diamond_chain(n)
    for r in drawn_ways(ring):
        lib, top, cells = cached_both_ways(tech, [(M1, Shape.polygon(r))], [(V1, Shape.rect(236, 420, 276, 460))])
        for cell in cells:
            assert [core.is_legal_placement(VIA, at, cell, V1) for at in centre] == [False] * len(centre)
            assert all(core.is_legal_placement(VIA, at, cell, V1) for at in apart)
        with pytest.raises(ValueError, match=r"^\[drc::shape_rejected\]"):
            lib.add_shape_to_cell(top, V1, Shape.rect(492, 236, 532, 276))
    if n < 100:
        x, y = centre[len(centre) // 2]
        assert drc_rules_hit(tech, [(M1, Shape.polygon(ring)), (V1, Shape.rect(x, y, x + 40, y + 40))]) == ["S"]
        x, y = apart[len(apart) // 2]
        assert drc_rules_hit(tech, [(M1, Shape.polygon(ring)), (V1, Shape.rect(x, y, x + 40, y + 40))]) == []


BOW_TIE = [(0, 0), (1000, 1000), (1000, 0), (0, 1000)]
# The bow-tie's lobes are the triangles (0, 0) (500, 500) (0, 1000) and (1000, 0) (1000, 1000) (500, 500).
TRIANGLES = [[(0, 0), (500, 500), (0, 1000)], [(1000, 0), (1000, 1000), (500, 500)]]
IN_LEFT = [(100, 450, 150, 500), (150, 480, 200, 530)]
IN_RIGHT = [(850, 450, 900, 500), (800, 480, 850, 530)]
# Inside the left lobe, but 7 from its lower edge.
NEAR_EDGE = (300, 330, 320, 350)


@pytest.mark.parametrize("first, second", [(IN_LEFT[0], IN_LEFT[1]), (IN_LEFT[0], IN_RIGHT[0]),
                                           (IN_RIGHT[0], IN_RIGHT[1]), (IN_RIGHT[0], IN_LEFT[0])],
                         ids=["left, left", "left, right", "right, right", "right, left"])
def test_a_bow_tie_encloses_vias_in_either_lobe_as_its_two_triangles_do(first, second):
    # The ring's signed area is 0, and the enclosure band took it for no material: once a via was
    # in, the whole box around the bow-tie was forbidden to the next, which run_drc accepts.
    tech = core.Technology()
    tech.add_rule(core.DrcRule.min_enclosure("E", M1, V1, 20))
    for outer in [*([r] for r in drawn_ways(BOW_TIE)), TRIANGLES]:
        drawn = [(M1, Shape.polygon(p)) for p in outer]
        vias = [(V1, Shape.rect(*first)), (V1, Shape.rect(*second))]
        _, _, cells = cached_both_ways(tech, drawn, vias)
        for cell in cells:
            assert not core.is_legal_placement(box(*NEAR_EDGE), (0, 0), cell, V1)
            assert core.is_legal_placement(box(*IN_LEFT[1]), (0, 0), cell, V1)
        assert drc_rules_hit(tech, drawn + vias) == []
        assert drc_rules_hit(tech, drawn + [(V1, Shape.rect(*NEAR_EDGE))]) == ["E"]


def test_a_footprint_that_crosses_itself_is_placed_as_its_material():
    # The queries took the placed ring as drawn: a bow-tie via overlapping METAL1 and a bow-tie of
    # METAL1 that encloses no via were both accepted, and run_drc reported each.
    spacing = core.Technology()
    spacing.add_rule(core.DrcRule.min_spacing_inter("S", M1, V1, 10))
    enclosure = core.Technology()
    enclosure.add_rule(core.DrcRule.min_enclosure("E", M1, V1, 20))
    over_left_lobe = (M1, Shape.rect(100, 400, 200, 600))
    far_via, far_metal = (V1, Shape.rect(3000, 3000, 3040, 3040)), (M1, Shape.rect(3000, 3000, 3100, 3100))
    outside_lobes, inside_lobe = (V1, Shape.rect(450, 100, 500, 150)), (V1, Shape.rect(*IN_LEFT[0]))
    for r in drawn_ways(BOW_TIE):
        bow_tie = core.Polygon(r)
        _, _, cells = cached_both_ways(spacing, [over_left_lobe], [far_via])
        for cell in cells:
            assert not core.is_legal_placement(bow_tie, (0, 0), cell, V1)
            assert core.is_legal_placement(bow_tie, (0, 2000), cell, V1)
            # Moving right from far left, its right lobe's edge stops 10 before the metal.
            assert core.max_legal_translation(bow_tie, (-2000, 0), 1, 0, cell, V1) == 1090
            assert core.max_legal_translation(bow_tie, (-2000, 0), 1, 0, cell, V1) == min(
                core.max_legal_translation(core.Polygon(t), (-2000, 0), 1, 0, cell, V1) for t in TRIANGLES)
        assert drc_rules_hit(spacing, [over_left_lobe, (V1, Shape.polygon(r))]) == ["S"]

        for via, legal in ((outside_lobes, False), (inside_lobe, True)):
            _, _, cells = cached_both_ways(enclosure, [via], [far_metal])
            assert [core.is_legal_placement(bow_tie, (0, 0), cell, M1) for cell in cells] == [legal, legal]
            assert drc_rules_hit(enclosure, [via, (M1, Shape.polygon(r))]) == ([] if legal else ["E"])
