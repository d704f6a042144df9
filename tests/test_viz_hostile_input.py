"""Hostile inputs to the renderers, the rasteriser and the TOML conversion: what used to take the
interpreter down (an SVG library panic, an entity bomb, a page beyond the PDF renderer's reach, a
deeply nested TOML document) runs in a child process under a memory limit and must come back as a
clear error or a picture; configuration texts with characters XML forbids still give documents
every reader takes; PNGs wider or taller than one raster surface decode whole."""

import json
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

from zor_pux import _core

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "examples"))
import demo  # noqa: E402

LIMIT = 2 << 30  # address space of a child: far below what the faults used to take


def run_child(code, timeout=120):
    """Runs `code` in a fresh interpreter under the memory limit; returns what it printed. A child
    that dies (abort, segmentation fault, memory exhausted) or hangs fails the test."""
    prelude = f"import resource\nresource.setrlimit(resource.RLIMIT_AS, ({LIMIT}, {LIMIT}))\n"
    # The child imports the same package as this process.
    package = os.path.dirname(os.path.dirname(os.path.abspath(_core.__file__)))
    paths = [package, os.path.join(ROOT, "examples"), os.environ.get("PYTHONPATH", "")]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in paths if p))
    proc = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=timeout, env=env)
    assert proc.returncode == 0, f"the child ended with {proc.returncode}:\n{proc.stderr[-3000:]}"
    return proc.stdout


def tool(name):
    path = shutil.which(name)
    if path is None:
        pytest.skip(f"{name} is not installed (scripts/setup.sh installs it)")
    return path


@pytest.fixture(scope="module")
def example_config():
    with open(os.path.join(ROOT, "examples", "cross_section.toml"), encoding="utf-8") as f:
        return json.loads(_core.viz_toml_to_json(f.read()))


# ---- characters XML forbids --------------------------------------------------------------------

FORBIDDEN = "".join(map(chr, [0, *range(1, 9), 0xB, 0xC, *range(0xE, 0x20), 0xFFFE, 0xFFFF]))


def with_forbidden(config, place):
    """The example configuration with every forbidden character inside one of its texts; returns
    the configuration and the text as it must appear in the outputs."""
    config = json.loads(json.dumps(config))
    substrate = config["solid"][1]
    if place == "label":
        substrate["label"] = "p-sub" + FORBIDDEN + "strate"
        return config, "p-substrate"
    if place == "solid name":
        substrate["name"] = "sub" + FORBIDDEN + "strate"
        return config, 'id="solid-substrate"'
    if place == "material name":
        name = "sili" + FORBIDDEN + "con"
        config["style"]["materials"][name] = config["style"]["materials"].pop("silicon")
        for s in config["solid"]:
            if s.get("style") == "silicon":
                s["style"] = name
        return config, 'class="mat-silicon"'
    assert place == "annotation text"
    config["annotation"][0]["text"] = "gate" + FORBIDDEN + " oxide"
    return config, "gate oxide"


@pytest.mark.parametrize("place", ["label", "solid name", "material name", "annotation text"])
def test_forbidden_characters_leave_every_output_readable(tmp_path, example_config, place):
    from lxml import etree

    config, shown = with_forbidden(example_config, place)
    svg, _ = _core.viz_render_svg(demo.inverter_layout(), "top", json.dumps(config))
    root = etree.fromstring(svg.encode("utf-8"))
    assert root.tag == "{http://www.w3.org/2000/svg}svg"
    assert shown in svg
    assert not any(c in svg for c in FORBIDDEN)

    pdf, _ = _core.viz_render_pdf(demo.inverter_layout(), "top", json.dumps(config))
    path = tmp_path / "out.pdf"
    path.write_bytes(pdf)
    check = subprocess.run([tool("qpdf"), "--check", str(path)], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    text = subprocess.run([tool("pdftotext"), str(path), "-"], capture_output=True, text=True, check=True).stdout
    assert "p-substrate" in text and "gate oxide" in text
    subprocess.run([tool("pdftoppm"), "-png", "-r", "18", "-singlefile", str(path), str(tmp_path / "page")],
                   check=True)
    png = _core.viz_svg_to_png(svg, 0.5)
    assert png[:8] == b"\x89PNG\r\n\x1a\n"


# ---- deeply nested TOML ------------------------------------------------------------------------

@pytest.mark.parametrize("text, column", [
    ("'a.' * 40000 + 'a = 1'", 253),
    ("'[' + 'a.' * 40000 + 'a]'", 254),
    ("'[[' + 'a.' * 40000 + 'a]]'", 255),
    ("'x = ' + '[' * 40000 + ']' * 40000", 131),
    ("'x = ' + '{y = ' * 40000 + '1' + '}' * 40000", 635),
], ids=["dotted key", "table header", "array-of-tables header", "arrays", "inline tables"])
def test_deep_toml_is_a_config_error_not_a_crash(text, column):
    out = run_child(f"""
        from zor_pux import _core
        try:
            _core.viz_toml_to_json({text})
            print("converted")
        except ValueError as e:
            print(str(e).split(chr(10))[0])
    """)
    assert out.strip() == f"[viz::config::invalid] config: TOML parse error at line 1, column {column}"


# ---- PNGs beyond one raster surface ------------------------------------------------------------

@pytest.mark.parametrize("width, height", [(40000, 10), (10, 40000), (33000, 2000)])
def test_png_wider_or_taller_than_one_surface_decodes_whole(width, height):
    import io

    from PIL import Image

    # Blue everywhere, a red 5 x 5 corner at the far end, and green strips across the seams where
    # one raster surface ends (32767 pixels) and the next begins.
    seams = ([(32760, 0, 14, 2)] if width > 32767 else []) + ([(0, 32760, 2, 14)] if height > 32767 else [])
    svg = (f'<svg xmlns="http://www.w3.org/2000/svg" width="100%" viewBox="0 0 {width} {height}">'
           f'<rect width="{width}" height="{height}" fill="#0000ff"/>'
           f'<rect x="{width - 5}" y="{height - 5}" width="5" height="5" fill="#ff0000"/>'
           + "".join(f'<rect x="{x}" y="{y}" width="{w}" height="{h}" fill="#00ff00"/>' for x, y, w, h in seams)
           + "</svg>")
    image = Image.open(io.BytesIO(_core.viz_svg_to_png(svg, 1.0)))
    image.load()
    blue, red, green = (0, 0, 255, 255), (255, 0, 0, 255), (0, 255, 0, 255)
    assert image.size == (width, height) and image.mode == "RGBA"
    assert image.getpixel((width - 1, height - 1)) == red
    assert image.getpixel((width - 6, height - 1)) == image.getpixel((width - 1, height - 6)) == blue
    assert image.getpixel((0, 0)) == blue
    for x, y, w, h in seams:
        inside = [image.getpixel((x + i, y + j)) for i in range(w) for j in range(h)]
        assert inside == [green] * (w * h)
        assert image.getpixel((x + w, y + h)) == blue
        assert image.getpixel((x - 1, y)) == blue if x else image.getpixel((x, y - 1)) == blue


@pytest.mark.parametrize("box, scale, message", [
    ("0 0 100 100", 6e6, "scale 6000000 gives an empty or oversized image"),
    ("0 0 30000 30000", 1.0, "scale 1 gives a 30000 x 30000 pixel image of 3600000000 bytes, more than the "
                             "2147483647 bytes an image may take"),
    ("0 0 10 100", 6e6, "scale 6000000 gives a 60000000 x 600000000 pixel image of 144000000000000000 bytes, "
                        "more than the 2147483647 bytes an image may take"),
])
def test_png_size_refusals_name_the_limit(box, scale, message):
    svg = f'<svg xmlns="http://www.w3.org/2000/svg" width="100%" viewBox="{box}"/>'
    with pytest.raises(ValueError) as info:
        _core.viz_svg_to_png(svg, scale)
    assert str(info.value).split("\n")[0] == f"[viz::export::failed] png export failed: {message}"


# ---- PDF pages beyond the renderer's reach -----------------------------------------------------

FAR_DESIGN = """
    from zor_pux import Design, Shape, Technology
    from zor_pux._core import Instance, Library, Orientation

    def far_design():
        # The inverter's layers in a leaf placed near both ends of the 32-bit coordinate range.
        tech = Technology.default()
        lib = Library.with_technology("far", tech)
        leaf = lib.create_cell("leaf")
        for name, box in [("DIFF", (500, 0, 2500, 1000)), ("POLY", (1400, -300, 1600, 1300)),
                          ("METAL1", (700, 300, 1100, 700)), ("METAL2", (1700, 250, 5300, 750))]:
            lib.add_shape_to_cell_unchecked(leaf, lib.layer_id_by_name(name), Shape.rect(*box))
        top = lib.create_cell("top")
        for i, (x, y) in enumerate([(-2**31 + 2000, 2**31 - 8000), (2**31 - 8000, -2**31 + 2000), (0, 0)]):
            lib.add_instance_to_cell(top, leaf, Instance(f"i{i}", leaf, x, y, Orientation.R0))
        return Design(tech, lib)
"""


@pytest.mark.parametrize("case, page", [
    ("z_exaggeration 20000", "1839.6 x 12000058"),
    ("instances near the 32-bit ends", "858993024 x 1258"),
])
def test_pdf_page_beyond_the_limit_is_an_export_error(example_config, case, page):
    config = json.loads(json.dumps(example_config))
    if case.startswith("z_"):
        config["view"]["z_exaggeration"] = 20000
        design = "demo.inverter_layout()"
    else:
        design = "far_design()"
    out = run_child(textwrap.dedent(FAR_DESIGN) + textwrap.dedent(f"""
        import demo
        from zor_pux import _core
        try:
            _core.viz_render_pdf({design}, "top", {json.dumps(config)!r})
            print("rendered")
        except ValueError as e:
            print(str(e).split(chr(10))[0])
    """))
    assert out.strip() == (f"[viz::export::failed] pdf export failed: the page would be {page} points, but a "
                           "side may measure at most 8000000 points")


def test_pdf_page_within_the_limit_renders(tmp_path, example_config):
    config = json.loads(json.dumps(example_config))
    config["view"]["z_exaggeration"] = 13000  # a page 7.8 million points tall
    out = run_child(f"""
        import demo
        from zor_pux import _core
        pdf, _ = _core.viz_render_pdf(demo.inverter_layout(), "top", {json.dumps(config)!r})
        open({str(tmp_path / "tall.pdf")!r}, "wb").write(pdf)
        print("rendered")
    """)
    assert out.strip() == "rendered"
    check = subprocess.run([tool("qpdf"), "--check", str(tmp_path / "tall.pdf")], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    text = subprocess.run([tool("pdftotext"), str(tmp_path / "tall.pdf"), "-"], capture_output=True, text=True,
                          check=True).stdout
    assert "p-substrate" in text and "gate oxide" in text
