"""Open the demonstration layout in the viewer: `python examples/view.py`.

The window stays open until you close it. Run the script again (or any other script that calls
`launch_viewer`) while it is open and the window reloads the new design in place, keeping the
selected cell and the view.
"""

import sys

from zor_pux import Design, Instance, Orientation, Shape, Technology
from zor_pux import _core
from zor_pux._core import Library


def demo_design(rows: int = 3) -> Design:
    """Via stacks in rows on the demonstration technology, one pair of wires too close together."""
    tech = Technology.default()
    lib = Library.with_technology("demo", tech)
    m1, via, m2 = (lib.layer_id_by_name(n) for n in ("METAL1", "VIA1", "METAL2"))
    contact = lib.create_cell("via_stack")
    lib.add_shape_to_cell(contact, m1, Shape.rect(-200, -200, 200, 200))
    lib.add_shape_to_cell(contact, via, Shape.rect(-100, -100, 100, 100))
    lib.add_shape_to_cell(contact, m2, Shape.rect(-200, -200, 200, 200))
    row = lib.create_cell("via_row")
    for i, o in enumerate((Orientation.R0, Orientation.R90, Orientation.MX, Orientation.R270)):
        lib.add_instance_to_cell(row, contact, Instance(f"v{i}", contact, 1000 * i - 1500, 0, o))
    top = lib.create_cell("top")
    lib.add_shape_to_cell(top, m2, Shape.path([(-2000, -2300), (2000, -2300)], 300, _core.EndStyle.Square))
    lib.add_shape_to_cell(top, m2, Shape.path([(-2000, -2700), (2000, -2700)], 300, _core.EndStyle.Square))
    lib.add_shape_to_cell(top, m1, Shape.polygon([(-3800, -1000), (-2300, -1000), (-2300, -400), (-3200, -400), (-3200, 2000), (-3800, 2000)]))
    for j in range(rows):
        lib.add_instance_to_cell(top, row, Instance(f"row{j}", row, 0, 1500 * j - 1500, Orientation.R0))
    return Design(tech, lib)


def main() -> None:
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    _core.launch_viewer(demo_design(rows))


if __name__ == "__main__":
    main()
