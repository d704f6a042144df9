"""Texts of a rendered picture as the renderer draws them: each text of the SVG is rasterised on
its own (glyphs and halo), and where its ink lies is compared with the other texts and with the
face it labels. Margin callouts never overlap one another or the legend, inline labels stay
inside their face whatever their letters, and a face drawn later hides a label only where it has
material."""

import io
import json
import re

import pytest
from lxml import etree

from zor_pux import Design, Shape, Technology, _core
from zor_pux._core import LayerId, Library

np = pytest.importorskip("numpy")
Image = pytest.importorskip("PIL.Image")

SVG = "{http://www.w3.org/2000/svg}"
SCALE = 2.0  # pixels per SVG unit


def design(shapes):
    tech = Technology.default()
    lib = Library.with_technology("lib", tech)
    top = lib.create_cell("top")
    for layer, rect in shapes:
        lib.add_shape_to_cell_unchecked(top, LayerId(layer, 0), Shape.rect(*rect))
    return Design(tech, lib)


def render(shapes, config):
    svg, warnings = _core.viz_render_svg(design(shapes), "top", json.dumps(config))
    assert warnings == []
    return svg


def alpha(svg):
    png = Image.open(io.BytesIO(_core.viz_svg_to_png(svg, SCALE)))
    return np.asarray(png.convert("RGBA"))[:, :, 3]


def inks(svg):
    """Every text of the picture (annotations and legend) with the box of its drawn ink in SVG
    units (least x, y, greatest x, y), each drawn alone on the page."""
    root = etree.fromstring(svg.encode())
    left, top = (float(v) for v in root.get("viewBox").split()[:2])
    for tag in ("path", "rect", "line", "circle"):
        for e in root.iter(SVG + tag):
            e.getparent().remove(e)
    texts = list(root.iter(SVG + "text"))
    out = []
    for i, text in enumerate(texts):
        for j, other in enumerate(texts):
            other.set("visibility", "visible" if i == j else "hidden")
        ys, xs = np.nonzero(alpha(etree.tostring(root).decode()) > 0)
        if len(xs) == 0:
            continue
        out.append(("".join(text.itertext()), (left + xs.min() / SCALE, top + ys.min() / SCALE,
                                               left + (xs.max() + 1) / SCALE, top + (ys.max() + 1) / SCALE)))
    return out


def overlapping(boxes):
    return [(a, b) for i, (a, p) in enumerate(boxes) for b, q in boxes[i + 1:]
            if p[0] < q[2] and q[0] < p[2] and p[1] < q[3] and q[1] < p[3]]


NAMES = ["first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth"]


@pytest.mark.parametrize("count", [3, 8])
def test_margin_callouts_near_the_top_middle_never_overlap(count):
    config = {
        "schema_version": 1,
        "view": {"mode": "axonometric", "azimuth": 30, "elevation": 30, "scale": 40, "z_exaggeration": 1,
                 "margin": 10},
        "style": {"materials": {"m": {"fill": "#9090c0", "stroke": "#303050"}},
                  "legend": {"size": 14, "color": "#000000"}},
        "solid": [{"name": "slab", "expr": "20:0", "z": ["0", "1"], "style": "m", "label": "slab"}],
        "annotation": [{"kind": "callout", "at": [4.0 + 0.4 * i, 2.0 + 0.2 * (i % 3), 1.0],
                        "text": f"{NAMES[i]} callout text"} for i in range(count)],
    }
    svg = render([(20, (0, 0, 10000, 4000))], config)
    boxes = inks(svg)
    assert sorted(t for t, _ in boxes) == sorted([f"{n} callout text" for n in NAMES[:count]] + ["slab"])
    assert overlapping(boxes) == []
    # Every callout stays above the figure, its leader pointing down to its anchor.
    root = etree.fromstring(svg.encode())
    faces_top = min(float(v) for d in (p.get("d") for p in root.iter(SVG + "path"))
                    for v in re.findall(r"-?[\d.]+,(-?[\d.]+)", d))
    for text, box in boxes:
        if text != "slab":
            assert box[3] < faces_top


PAD = [(20, (0, 0, 6000, 2000))]  # 180 x 60 units in plan view at scale 30


def pad_config(label, size=36.0):
    return {
        "schema_version": 1,
        "view": {"mode": "axonometric", "azimuth": 0, "elevation": 90, "scale": 30, "z_exaggeration": 1,
                 "margin": 10},
        "style": {"inline_labels": True, "legend": {"size": size, "color": "#000000"},
                  "materials": {"m": {"fill": "#c0c0c0", "stroke": "#303030"}}},
        "solid": [{"name": "pad", "expr": "20:0", "z": ["0", "1"], "style": "m", "label": label}],
    }


def inline_label(svg, text):
    """The inline label's ink box and font size, or None when the picture has none."""
    annotations = svg.split('id="annotations"')[-1] if 'id="annotations"' in svg else ""
    size = re.search(r'<text transform[^>]*font-size="([\d.]+)"[^>]*>' + re.escape(text) + "<", annotations)
    if size is None:
        return None
    drawn = [box for t, box in inks(svg) if t == text]
    # The legend names the solid too; the inline label is the one on the pad.
    on_pad = [b for b in drawn if b[1] > -70 and b[3] < 10 and b[2] < 200]
    assert len(on_pad) == 1, drawn
    return on_pad[0], float(size.group(1))


SIZES = [1.0, 0.85, 0.7, 0.6, 0.5]


def estimated_size(text, s):
    """The size 0.6 em per letter would fit on the pad: the largest whose estimate, with a rim of
    0.15 of the size, lies within 180 x 60."""
    return next((round(k * s, 3) for k in SIZES if 0.6 * k * s * len(text) + 0.3 * k * s <= 180 and 1.3 * k * s <= 60), None)


@pytest.mark.parametrize("text, size", [
    # Wide letters: no size fits at 36, one does at 20; 0.6 em per letter fits both too large.
    ("WWWWWWWWWW", 36.0),
    ("WWWWWWWWWW", 20.0),
    # Narrow letters fit larger than 0.6 em per letter allows.
    ("iiiilllliiii", 36.0),
    ("illillilliillillilli", 20.0),
])
def test_inline_label_is_fitted_by_its_drawn_ink(text, size):
    svg = render(PAD, pad_config(text, size))
    found = inline_label(svg, text)
    if text.startswith("W"):
        assert estimated_size(text, size) is not None
        assert (found is None) == (size == 36.0)
    else:
        assert found is not None and found[1] > estimated_size(text, size)
    if found is not None:
        # Inside the pad, (0, -60) to (180, 0), halo and all.
        x0, y0, x1, y1 = found[0]
        assert 0 <= x0 and x1 <= 180 and -60 <= y0 and y1 <= 0, (x0, y0, x1, y1)


def test_label_on_a_ring_round_a_well_is_hidden_only_where_a_later_face_has_material():
    """The well's top is painted after the substrate's ring-shaped top and its box spans most of
    the ring's bands; the ring still gets its label, on the substrate's own top."""
    config = {
        "schema_version": 1,
        "die": {"xmin": 0, "ymin": 0, "xmax": 7, "ymax": 3},
        "view": {"mode": "axonometric", "azimuth": 300, "elevation": 40, "scale": 90, "z_exaggeration": 1,
                 "margin": 10},
        "style": {"inline_labels": True,
                  "materials": {"s": {"fill": "#9a9a9a", "stroke": "none"}, "w": {"fill": "#c8a060", "stroke": "none"}}},
        "solid": [{"name": "substrate", "expr": "DIE - 21:0", "z": ["0", "1"], "style": "s", "label": "p-substrate"},
                  {"name": "well", "expr": "21:0", "z": ["0.2", "1"], "style": "w", "label": "n-well"}],
    }
    svg = render([(21, (1000, 500, 6000, 2200))], config)
    annotations = svg.split('id="annotations"')[-1]
    assert ">p-substrate</text>" in annotations and ">n-well</text>" in annotations
    # Where the label's ink is, the picture without texts shows the substrate's top.
    root = etree.fromstring(svg.encode())
    texts = list(root.iter(SVG + "text"))
    for t in texts:
        t.set("visibility", "hidden")
    faces = Image.open(io.BytesIO(_core.viz_svg_to_png(etree.tostring(root).decode(), SCALE))).convert("RGBA")
    for tag in ("path", "rect", "line", "circle"):
        for e in list(root.iter(SVG + tag)):
            e.getparent().remove(e)
    for t in texts:
        t.set("visibility", "visible" if "".join(t.itertext()) == "p-substrate" and t.get("transform") else "hidden")
    label = alpha(etree.tostring(root).decode()) > 0
    under = np.asarray(faces)[label]
    top = np.array([0x9a, 0x9a, 0x9a, 255])
    assert len(under) > 200
    assert (np.abs(under.astype(int) - top).max(axis=1) > 2).sum() <= 5



@pytest.mark.parametrize("opacity, labelled", [(0.25, True), (1.0, False)])
def test_a_label_is_hidden_by_an_oxide_over_it_only_when_the_oxide_is_opaque(opacity, labelled):
    """A metal buried in an oxide that fills around it: the oxide's top is painted after the
    metal. Seen through a translucent top the metal keeps its label; an opaque top hides it."""
    config = pad_config("metal")
    config["die"] = {"xmin": -1, "ymin": -1, "xmax": 7, "ymax": 3}
    config["style"]["materials"]["ox"] = {"fill": "#a0c0e0", "stroke": "none"}
    config["solid"][0]["z"] = ["0.5", "1"]
    config["solid"].append({"name": "oxide", "expr": "DIE", "z": ["0", "2"], "style": "ox", "fill_around": True,
                            "opacity": opacity})
    annotations = render(PAD, config).split('id="annotations"')[-1]
    assert (re.search(r"<text transform[^>]*>metal<", annotations) is not None) == labelled

# Thousands of margin callouts: each new text is placed where it overlaps none placed before it.
# Looking at every placed text for every place tried made this cubic (4,000 callouts at one
# anchor took half a minute), so the child runs under a limit on processor time far above what
# the layout needs.
MANY_CALLOUTS = """
import json, resource, sys
resource.setrlimit(resource.RLIMIT_CPU, (60, 60))
from zor_pux import Design, Shape, Technology, _core
from zor_pux._core import LayerId, Library
tech = Technology.default()
lib = Library.with_technology("lib", tech)
top = lib.create_cell("top")
lib.add_shape_to_cell_unchecked(top, LayerId(20, 0), Shape.rect(0, 0, 10000, 4000))
n = int(sys.argv[2])
config = {
    "schema_version": 1,
    "view": {"mode": "section", "azimuth": 30, "elevation": 30, "scale": 40, "z_exaggeration": 1,
             "margin": 10, "section": {"axis": "y", "offset": 2.0}},
    "style": {"materials": {"m": {"fill": "#9090c0", "stroke": "#303050"}}, "legend": {"size": 14, "color": "#000000"}},
    "solid": [{"name": "slab", "expr": "20:0", "z": ["0", "1"], "style": "m", "label": "slab"}],
    # Three in four at one point near the left edge, stacked into a column; the rest above the
    # middle, in rows.
    "annotation": [{"kind": "callout", "at": [0.2, 2.0, 0.5] if i % 4 else [5.0 + (i % 7) * 0.1, 2.0, 1.0],
                    "text": f"c{i}"} for i in range(n)],
}
svg, _ = _core.viz_render_svg(Design(tech, lib), "top", json.dumps(config))
open(sys.argv[1], "w").write(svg)
"""


def test_thousands_of_margin_callouts_are_laid_out_without_overlap(tmp_path):
    import os
    import subprocess
    import sys

    n = 8000
    path = tmp_path / "many.svg"
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(_core.__file__)))
    run = subprocess.run([sys.executable, "-c", MANY_CALLOUTS, str(path), str(n)], capture_output=True, text=True,
                         env=env, timeout=600)
    assert run.returncode == 0, f"the child ended with {run.returncode}: {run.stderr[-2000:]}"
    root = etree.fromstring(path.read_bytes())
    s = 14.0
    boxes = []
    for t in root.iter(SVG + "text"):
        text = "".join(t.itertext())
        if not text.startswith("c"):
            continue
        # The estimated box the layout keeps texts apart by: 0.6 s per character, s tall.
        x, y, width = float(t.get("x")), float(t.get("y")), 0.6 * s * len(text)
        left = {"start": x, "end": x - width}.get(t.get("text-anchor"), x - width / 2)
        top = {"auto": y - s, "hanging": y}.get(t.get("dominant-baseline"), y - s / 2)
        boxes.append((left, top, left + width, top + s))
    assert len(boxes) == n
    # Sweep in x order: each box is compared with those still open to its left.
    boxes.sort()
    clashes, open_boxes = 0, []
    for b in boxes:
        open_boxes = [o for o in open_boxes if o[2] > b[0]]
        clashes += sum(1 for o in open_boxes if o[1] < b[3] and b[1] < o[3])
        open_boxes.append(b)
    assert clashes == 0
