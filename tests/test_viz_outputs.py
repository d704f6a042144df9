"""viz_render_pdf, viz_svg_to_png and viz_render_glb read back by the tools users open them with:
qpdf and poppler for the PDF, Pillow for the PNG, pygltflib and trimesh for the binary glTF."""

import inspect
import io
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import threading
import time

import pytest

from zor_pux import Design, Shape, Technology, _core
from zor_pux._core import Library

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "examples"))
import demo  # noqa: E402

LEGEND = ["p-substrate", "n-well", "source / drain", "poly gate", "metal 1", "metal 2"]


@pytest.fixture(scope="module")
def section_config():
    with open(os.path.join(ROOT, "examples", "cross_section.toml"), encoding="utf-8") as f:
        return _core.viz_toml_to_json(f.read())


@pytest.fixture(scope="module")
def axo_config(section_config):
    config = json.loads(section_config)
    config["view"]["mode"] = "axonometric"
    return json.dumps(config)


def tool(name):
    path = shutil.which(name)
    if path is None:
        pytest.skip(f"{name} is not installed (scripts/setup.sh installs it)")
    return path


@pytest.mark.parametrize("view", ["section", "axonometric"])
def test_pdf_reads_in_qpdf_and_poppler(tmp_path, section_config, axo_config, view):
    config = section_config if view == "section" else axo_config
    pdf, warnings = _core.viz_render_pdf(demo.inverter_layout(), "top", config)
    assert isinstance(pdf, bytes) and warnings == []
    path = tmp_path / "out.pdf"
    path.write_bytes(pdf)
    check = subprocess.run([tool("qpdf"), "--check", str(path)], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    text = subprocess.run([tool("pdftotext"), str(path), "-"], capture_output=True, text=True, check=True).stdout
    # Upright labels read back whole; text laid on slanted faces comes out in pieces.
    for label in LEGEND + (["gate oxide", "back end"] if view == "section" else []):
        assert label in text
    # The page as a viewer paints it: mostly the figure's colours, not blank.
    from PIL import Image

    subprocess.run([tool("pdftoppm"), "-png", "-r", "36", "-singlefile", str(path), str(tmp_path / "page")],
                   check=True)
    page = Image.open(tmp_path / "page.png").convert("RGB")
    colours = page.getcolors(page.width * page.height)
    white = sum(n for n, c in colours if c == (255, 255, 255))
    assert white < 0.7 * page.width * page.height
    # The same picture as the SVG: the page is the SVG's view box in points.
    svg, _ = _core.viz_render_svg(demo.inverter_layout(), "top", config)
    box = [float(v) for v in svg.split('viewBox="')[1].split('"')[0].split()]
    assert page.width == pytest.approx(box[2] / 2, abs=1) and page.height == pytest.approx(box[3] / 2, abs=1)


def test_png_decodes_with_the_solids_painted(section_config):
    from PIL import Image

    svg, _ = _core.viz_render_svg(demo.inverter_layout(), "top", section_config)
    box = [float(v) for v in svg.split('viewBox="')[1].split('"')[0].split()]
    png = _core.viz_svg_to_png(svg)
    assert isinstance(png, bytes) and png == _core.viz_svg_to_png(svg, scale=1.0)
    image = Image.open(io.BytesIO(png))
    assert image.mode == "RGBA" and image.size == (round(box[2]), round(box[3]))
    double = Image.open(io.BytesIO(_core.viz_svg_to_png(svg, 2)))
    assert double.size == (2 * round(box[2]), 2 * round(box[3]))
    # The substrate's grey where the substrate is; transparent where nothing is drawn.
    pixels = image.load()
    grey = [pixels[x, image.height - 100] for x in range(60, 400, 20)]
    assert all(p[3] == 255 and abs(p[0] - p[1]) < 8 and 100 < p[0] < 180 for p in grey), grey
    assert image.getpixel((image.width - 2, image.height - 2))[3] == 0


def test_png_arguments_and_errors():
    svg = '<svg xmlns="http://www.w3.org/2000/svg" width="100%" viewBox="0 0 200 100"/>'
    with pytest.raises(TypeError, match="scale"):
        _core.viz_svg_to_png(svg, None)
    with pytest.raises(TypeError, match="svg"):
        _core.viz_svg_to_png(b"<svg/>")
    for scale, text in [(0, "0"), (-1, "-1"), (math.nan, "NaN"), (1e-4, "0.0001"), (1e300, "inf"), (3e6, "3000000")]:
        with pytest.raises(ValueError) as info:
            _core.viz_svg_to_png(svg, scale)
        assert str(info.value).split("\n")[0] == (
            f"[viz::export::failed] png export failed: scale {text} gives an empty or oversized image")
    with pytest.raises(ValueError, match=r"^\[viz::export::failed\] svg export failed: "):
        _core.viz_svg_to_png("not svg")
    assert str(inspect.signature(_core.viz_svg_to_png)) == "(svg, scale=1.0)"


def read_glb(data):
    import pygltflib

    magic, version, total = struct.unpack("<4sII", data[:12])
    assert (magic, version, total) == (b"glTF", 2, len(data))
    json_len, json_kind = struct.unpack("<I4s", data[12:20])
    bin_len, bin_kind = struct.unpack("<I4s", data[20 + json_len : 28 + json_len])
    assert json_kind == b"JSON" and bin_kind == b"BIN\0" and total == 28 + json_len + bin_len

    def keys_sorted(pairs):
        keys = [k for k, _ in pairs]
        assert keys == sorted(keys)
        return dict(pairs)

    json.loads(data[20 : 20 + json_len], object_pairs_hook=keys_sorted)
    gltf = pygltflib.GLTF2.load_from_bytes(data)
    for acc in gltf.accessors:
        view = gltf.bufferViews[acc.bufferView]
        assert view.byteOffset + view.byteLength <= gltf.buffers[0].byteLength
        assert acc.count * 12 == view.byteLength
        assert all(math.isfinite(v) for v in acc.min + acc.max)
    return gltf


def meshes(data, gltf):
    """One trimesh per primitive, vertices merged by position."""
    import numpy as np
    import trimesh

    json_len = struct.unpack("<I", data[12:16])[0]
    binary = data[28 + json_len :]
    out = []
    for prim in gltf.meshes[0].primitives:
        acc = gltf.accessors[prim.attributes.POSITION]
        view = gltf.bufferViews[acc.bufferView]
        pts = np.frombuffer(binary[view.byteOffset : view.byteOffset + view.byteLength], dtype="<f4").reshape(-1, 3)
        mesh = trimesh.Trimesh(vertices=pts, faces=np.arange(len(pts)).reshape(-1, 3), process=False)
        mesh.merge_vertices()
        out.append(mesh)
    return out


def test_glb_loads_in_pygltflib_and_trimesh(axo_config, section_config):
    import trimesh

    glb = _core.viz_render_glb(demo.inverter_layout(), "top", axo_config)
    assert isinstance(glb, bytes)
    gltf = read_glb(glb)
    names = [m.name for m in gltf.materials]
    assert "metal2" in names and "substrate" in names
    # The mode plays no part in the model.
    assert _core.viz_render_glb(demo.inverter_layout(), "top", section_config) == glb
    scene = trimesh.load(io.BytesIO(glb), file_type="glb")
    assert len(scene.geometry) == len(names)
    # The oxide fills around the back end and comes last: it keeps every wall and is closed, while
    # the metals inside it lose the walls it covers (metal 2 keeps only its two caps). The solids
    # below the oxide touch no later wall and stay closed.
    closed = {name: (mesh.is_watertight, len(mesh.faces)) for name, mesh in zip(names, meshes(glb, gltf))}
    for name in ("substrate", "nwell", "diffusion", "oxide"):
        assert closed[name][0], name
    assert closed["metal2"] == (False, 4)
    assert [m.alphaMode for m in gltf.materials][-1] == "BLEND"


def test_one_free_solid_is_closed():
    import trimesh

    tech = Technology.default()
    lib = Library.with_technology("lib", tech)
    top = lib.create_cell("top")
    m1 = lib.layer_id_by_name("METAL1")
    # An L with a hole: caps need the triangulation of a ring with a hole and a reflex corner.
    lib.add_shape_to_cell_unchecked(top, m1, Shape.rect(0, 0, 3000, 1000))
    lib.add_shape_to_cell_unchecked(top, m1, Shape.rect(0, 0, 1000, 3000))
    config = json.dumps({
        "schema_version": 1,
        "view": {"mode": "axonometric", "azimuth": 30, "elevation": 30, "scale": 1, "z_exaggeration": 2, "margin": 1},
        "style": {"materials": {"m": {"fill": "#FF8000", "stroke": "none"}}},
        "solid": [{"name": "a", "expr": "METAL1", "z": ["1", "1.5"], "style": "m"}],
    })
    gltf = read_glb(_core.viz_render_glb(Design(tech, lib), "top", config))
    assert gltf.materials[0].pbrMetallicRoughness.baseColorFactor[:3] == [1.0, 0.5019607843137255, 0.0]
    assert gltf.accessors[0].min[1] == 2.0 and gltf.accessors[0].max[1] == 3.0
    glb = _core.viz_render_glb(Design(tech, lib), "top", config)
    assert len(trimesh.load(io.BytesIO(glb), file_type="glb").geometry) == 1
    solid = meshes(glb, gltf)[0]
    assert solid.is_watertight
    assert solid.volume == pytest.approx((3 * 1 + 1 * 2) * 1.0, rel=1e-6)


def big_design(n):
    tech = Technology.default()
    lib = Library.with_technology("big", tech)
    top = lib.create_cell("top")
    m1 = lib.layer_id_by_name("METAL1")
    for i in range(n):
        x, y = (i % 100) * 3000, (i // 100) * 3000
        lib.add_shape_to_cell_unchecked(top, m1, Shape.rect(x, y, x + 2000, y + 2000))
    return Design(tech, lib)


@pytest.mark.parametrize("which", ["pdf", "glb", "png"])
def test_renders_release_the_lock(which):
    design = big_design(6000)
    config = json.dumps({
        "schema_version": 1,
        "view": {"mode": "axonometric", "azimuth": 30, "elevation": 30, "scale": 1, "z_exaggeration": 1, "margin": 2},
        "style": {"materials": {"m": {"fill": "#336699", "stroke": "#000000"}}},
        "solid": [
            {"name": "ox", "expr": "DIE", "z": ["0", "3"], "style": "m", "fill_around": True},
            {"name": "a", "expr": "METAL1", "z": ["1", "2"], "style": "m"},
        ],
    })
    if which == "png":
        svg = _core.viz_render_svg(design, "top", config)[0]
        job = lambda: _core.viz_svg_to_png(svg, 0.05)  # noqa: E731
    elif which == "pdf":
        job = lambda: _core.viz_render_pdf(design, "top", config)  # noqa: E731
    else:
        job = lambda: _core.viz_render_glb(design, "top", config)  # noqa: E731
    ticks, done, result = [], threading.Event(), {}

    def run():
        result["out"] = job()
        done.set()

    worker = threading.Thread(target=run)
    start = time.perf_counter()
    worker.start()
    while not done.is_set():
        ticks.append(time.perf_counter())
    worker.join()
    elapsed = time.perf_counter() - start
    assert result["out"]
    gaps = [b - a for a, b in zip(ticks, ticks[1:])]
    assert elapsed > 0.02, "render too small to tell"
    assert max(gaps, default=elapsed) < 0.5 * elapsed


def test_errors_signatures_and_docstrings(section_config):
    with pytest.raises(ValueError) as info:
        _core.viz_render_pdf(demo.inverter_layout(), "nope", section_config)
    assert str(info.value) == "[viz::cell::not_found] cell `nope` not found"
    with pytest.raises(ValueError, match=r"^\[viz::config::invalid\]"):
        _core.viz_render_glb(demo.inverter_layout(), "top", "{")
    assert str(inspect.signature(_core.viz_render_pdf)) == "(design, cell_name, config_json)"
    assert str(inspect.signature(_core.viz_render_glb)) == "(design, cell_name, config_json)"
    assert _core.viz_render_pdf.__doc__ == (
        "Renders a cell straight to a vector PDF from a JSON render config.\nReturns `(pdf, warnings)`.\n\n"
        "Same figure as `viz_render_svg`; fonts embedded, no external converter.")
    assert _core.viz_render_glb.__doc__ == (
        "Exports a cell as a binary glTF (`.glb`) mesh from a JSON render config.\n\n"
        "Same solids as the axonometric SVG (clip, cutaway and z exaggeration\napplied); `view.mode` is ignored.")
    assert _core.viz_svg_to_png.__doc__ == "Rasterises a rendered SVG string to PNG at `scale` pixels per SVG unit."
    order = [n for n in _core.__all__ if n.startswith("viz_")]
    assert order == ["viz_render_svg", "viz_render_glb", "viz_render_pdf", "viz_svg_to_png", "viz_toml_to_json",
                     "viz_validate_config", "viz_required_layers"]
