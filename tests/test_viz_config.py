"""The configuration functions of the visualisation library: TOML conversion, validation and
the layers a configuration needs."""

import inspect
import json

import pytest

from zor_pux import _core as core

VIEW = '"view":{"mode":"axonometric","azimuth":30,"elevation":25,"scale":10,"z_exaggeration":2,"margin":5}'
HELP = "  help: the config is validated before any geometry is touched; fix the TOML and re-run"


def config(**parts):
    body = ",".join(f'"{k}":{v}' for k, v in parts.items())
    return "{" + '"schema_version":1,' + VIEW + ("," + body if body else "") + "}"


@pytest.mark.parametrize(
    "text, message",
    [
        ("", "config: EOF while parsing a value at line 1 column 0"),
        ("{}", "config: missing field `schema_version` at line 1 column 2"),
        ('{"schema_version":2,' + VIEW + "}", "config: schema_version 2 is not supported (expected 1)"),
        (config(units='{"z":"nm"}'), 'config: units.z = "nm"; only "um" is supported'),
    ],
)
def test_validate_config_raises_config_errors_with_help(text, message):
    with pytest.raises(ValueError) as info:
        core.viz_validate_config(text)
    assert str(info.value) == "[viz::config::invalid] " + message + "\n" + HELP


def test_validate_config_other_codes_and_success():
    materials = '{"materials":{"m":{"fill":"#000000","stroke":"none"}}}'
    forward = config(
        style=materials,
        solid='[{"name":"metal","expr":"via","z":["0","1"],"style":"m"},{"name":"via","expr":"x","z":["0","1"],"style":"m"}]',
    )
    with pytest.raises(ValueError) as info:
        core.viz_validate_config(forward)
    assert str(info.value) == (
        "[viz::config::forward_reference] solid `metal` references `via`, which is defined later or not at all\n"
        "  help: [[solid]] entries are evaluated in order; move `via` above `metal`"
    )
    syntax = config(style=materials, solid='[{"name":"a","expr":"a b","z":["0","1"],"style":"m"}]')
    with pytest.raises(ValueError) as info:
        core.viz_validate_config(syntax)
    assert str(info.value) == "[viz::expr::syntax] syntax error in `a b` at byte 2: unexpected trailing input"
    # Layer names are resolved only when rendering.
    ok = config(style=materials, solid='[{"name":"a","expr":"no_such_layer","z":["0","1"],"style":"m"}]')
    assert core.viz_validate_config(ok) is None
    assert core.viz_validate_config(config_json=ok) is None


def test_toml_to_json_output():
    toml = 'b = 1\na = 2.5\nc = 2.0\nx = nan\nt = 1979-05-27T07:32:00Z\n[[solid]]\nname = "é\\n"\n'
    out = core.viz_toml_to_json(toml)
    assert out == (
        '{"a":2.5,"b":1,"c":2.0,"solid":[{"name":"é\\n"}],'
        '"t":{"$__toml_private_datetime":"1979-05-27T07:32:00Z"},"x":null}'
    )
    assert json.loads(out)["c"] == 2.0 and isinstance(json.loads(out)["c"], float)
    # Any TOML converts, also one that is no render configuration.
    assert core.viz_toml_to_json(toml_text="k = true") == '{"k":true}'
    with pytest.raises(ValueError) as info:
        core.viz_toml_to_json("a = = 1")
    text = str(info.value)
    assert text.startswith("[viz::config::invalid] config: TOML parse error at line 1, column 5\n")
    assert text.endswith("\n" + HELP)


def test_toml_configuration_round_trip_validates():
    toml = """
schema_version = 1
[view]
mode = "section"
azimuth = 0
elevation = 0
scale = 1.0
z_exaggeration = 1
margin = 0
[section]
"""
    with pytest.raises(ValueError, match=r"unknown field `section`"):
        core.viz_validate_config(core.viz_toml_to_json(toml))
    assert core.viz_validate_config(core.viz_toml_to_json(toml.replace("[section]\n", ""))) is None


def test_required_layers_sorted_names():
    materials = '{"materials":{"m":{"fill":"#000000","stroke":"none"}}}'
    text = config(
        tech='{"expect_layers":["via1"]}',
        style=materials,
        solid='[{"name":"s","expr":"metal1 | 3:0","z":["0","1"],"style":"m"},'
        '{"name":"t","expr":"DIE - s - metal1","z":["0","1"],"style":"m"}]',
    )
    assert core.viz_required_layers(text) == ["3:0", "metal1", "via1"]
    assert core.viz_required_layers(config()) == []
    with pytest.raises(ValueError, match=r"^\[viz::config::invalid\] config: missing field `view`"):
        core.viz_required_layers('{"schema_version":1}')


def test_signatures_and_argument_kinds():
    assert str(inspect.signature(core.viz_toml_to_json)) == "(toml_text)"
    assert str(inspect.signature(core.viz_validate_config)) == "(config_json)"
    assert str(inspect.signature(core.viz_required_layers)) == "(config_json)"
    assert core.viz_validate_config.__doc__ == "Validates a JSON render config without rendering."
    with pytest.raises(TypeError, match="config_json"):
        core.viz_validate_config(b"{}")
    names = core.__all__
    assert names.index("viz_toml_to_json") < names.index("viz_validate_config") < names.index("viz_required_layers")
    assert names.index("read_gds_file") < names.index("viz_toml_to_json") < names.index("write_gds_file")


def test_example_cross_section_validates():
    import os

    path = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples", "cross_section.toml")
    with open(path, encoding="utf-8") as f:
        config_json = core.viz_toml_to_json(f.read())
    core.viz_validate_config(config_json)
    assert core.viz_required_layers(config_json) == ["CONT", "DIFF", "METAL1", "METAL2", "NWELL", "POLY", "VIA1"]


TOML_HEAD = """schema_version = 1

[style.materials.m]
fill = "#808080"
stroke = "none"

[[solid]]
name = "a"
expr = "metal1"
z = ["0", "1"]
style = "m"

[[solid]]
name = "b"
expr = "metal2"
z = ["1", "2"]
style = "m"
opacity = OPACITY

[view]
mode = "axonometric"
AZIMUTH
elevation = 25
scale = 10.0
z_exaggeration = 1
margin = 5
"""


@pytest.mark.parametrize(
    "opacity, azimuth, message",
    [
        # [view] begins on line 20, the second solid's opacity is on line 18, azimuth on line 22.
        ("0.5", "", "config: missing field `azimuth` in `view` at TOML line 20"),
        ('"half"', "azimuth = 30",
         'config: invalid type: string "half", expected f64 in `solid #2.opacity` at TOML line 18'),
        ("0.5", "azimuth = [30]", "config: invalid type: sequence, expected f64 in `view.azimuth` at TOML line 22"),
    ],
)
def test_errors_in_a_converted_toml_name_the_table_key_and_toml_line(opacity, azimuth, message):
    # The converted JSON is one line; a position in it is not where the user has to look.
    text = core.viz_toml_to_json(TOML_HEAD.replace("OPACITY", opacity).replace("AZIMUTH", azimuth))
    with pytest.raises(ValueError) as info:
        core.viz_validate_config(text)
    assert str(info.value) == "[viz::config::invalid] " + message + "\n" + HELP


@pytest.mark.parametrize("after, line, message", [
    ("margin = 5", "zoom = 3.0", "unknown field `zoom`, expected one of `mode`, `azimuth`, `elevation`, `scale`, "
     "`z_exaggeration`, `margin`, `background`, `clip`, `cutaway`, `section`, `sort` in `view`"),
    ('expr = "metal2"', 'colour = "red"', "unknown field `colour`, expected one of `name`, `expr`, `z`, `style`, "
     "`visible`, `fill_around`, `opacity`, `draw_order`, `label` in `solid #2`"),
    # An annotation's fields are read once its table is complete, and its kind when it is met.
    ("at = [1, 2]", "label_at = [3, 4]",
     "unknown field `label_at`, expected one of `at`, `text`, `color` in `annotation #1`"),
    ('text = "t"', 'kind = "rular"',
     "unknown variant `rular`, expected one of `callout`, `label`, `ruler` in `annotation #1.kind`"),
])
def test_an_unknown_key_or_variant_in_a_converted_toml_names_its_own_line(after, line, message):
    text = TOML_HEAD.replace("OPACITY", "0.5").replace("AZIMUTH", "azimuth = 30")
    text += '\n[[annotation]]\nkind = "label"\ntext = "t"\nat = [1, 2]\n'
    if line.startswith("kind"):
        text = text.replace('kind = "label"\n', "")
    text = text.replace(after + "\n", after + "\n" + line + "\n", 1)
    with pytest.raises(ValueError) as info:
        core.viz_validate_config(core.viz_toml_to_json(text))
    own = text.split("\n").index(line) + 1
    assert str(info.value).split("\n")[0] == f"[viz::config::invalid] config: {message} at TOML line {own}"


def toml_error_in_child(code):
    """Runs `code` in a fresh interpreter (the conversions remembered for their lines are
    process-wide, so the test starts from none) and returns the first line of the error it prints."""
    import os
    import subprocess
    import sys
    import textwrap

    package = os.path.dirname(os.path.dirname(os.path.abspath(core.__file__)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in [package, os.environ.get("PYTHONPATH", "")] if p))
    prelude = "from zor_pux import _core as core\n"
    proc = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=120, env=env)
    assert proc.returncode == 0, proc.stderr[-3000:]
    return proc.stdout.strip()


def test_a_toml_converted_again_after_an_edit_names_the_lines_of_the_new_text():
    # Two comment lines change no JSON: the second conversion gives the text of the first, and the
    # error must name the line in the text just converted (view.scale on line 26, not 24).
    bad = TOML_HEAD.replace("OPACITY", "0.5").replace("AZIMUTH", "azimuth = 30").replace("scale = 10.0", 'scale = "x"')
    out = toml_error_in_child(f"""
        first = {bad!r}
        for text in (first, "# a comment\\n# another\\n" + first):
            converted = core.viz_toml_to_json(text)
            try:
                core.viz_validate_config(converted)
            except ValueError as e:
                print(str(e).split(chr(10))[0])
    """)
    message = 'config: invalid type: string "x", expected f64 in `view.scale` at TOML line {}'
    assert out.split("\n") == ["[viz::config::invalid] " + message.format(24),
                                "[viz::config::invalid] " + message.format(26)]


ANNOTATIONS = 1500  # some 6,000 places, more than a fixed table of places would hold


@pytest.mark.parametrize("entry, scale, message", [
    # An entry far down the list: its own header, never the list's (the first entry's) line.
    ("text = 5", "10.0", "invalid type: integer `5`, expected a string in `annotation #1400` at TOML line {header}"),
    ("", "10.0", "missing field `text` in `annotation #1400` at TOML line {header}"),
    # A key of a table read after all of them: the key's own line.
    ('text = "x"', '"x"', 'invalid type: string "x", expected f64 in `view.scale` at TOML line {scale}'),
])
def test_errors_past_thousands_of_places_name_their_own_line(entry, scale, message):
    lines = ["schema_version = 1"]
    for k in range(1, ANNOTATIONS + 1):
        if k == 1400:
            header = len(lines) + 1
            lines += ["[[annotation]]", 'kind = "label"', "at = [1, 2]"] + ([entry] if entry else [])
        else:
            lines += ["[[annotation]]", 'kind = "label"', f'text = "label {k}"', "at = [1, 2]"]
    lines += ["[view]", 'mode = "axonometric"', "azimuth = 30", "elevation = 25", f"scale = {scale}",
              "z_exaggeration = 1", "margin = 5"]
    out = toml_error_in_child(f"""
        try:
            core.viz_validate_config(core.viz_toml_to_json({chr(10).join(lines)!r}))
        except ValueError as e:
            print(str(e).split(chr(10))[0])
    """)
    assert out == "[viz::config::invalid] config: " + message.format(header=header, scale=len(lines) - 2)


def test_errors_in_json_written_by_hand_name_the_table_and_keep_their_position():
    with pytest.raises(ValueError) as info:
        core.viz_validate_config('{"schema_version":1,\n"view":{"mode":"axonometric"}}')
    assert str(info.value).startswith(
        "[viz::config::invalid] config: missing field `azimuth` in `view` at line 2 column 29\n")
