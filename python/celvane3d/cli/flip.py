"""flip: reverse the orientation of elements."""
import numpy as np

import celvane3d
from celvane3d.mesh import CellBlock

from . import common

# Pyramids have no flip export: their base is read the other way round.
_FLIPS = {"tetra": celvane3d.flip_TH4, "wedge": celvane3d.flip_W6,
          "hexahedron": celvane3d.flip_H8,
          "pyramid": lambda cells: np.asarray(cells)[:, [0, 3, 2, 1, 4]]}


def add_parser(commands):
    p = commands.add_parser("flip", help="reverse the orientation of elements",
                            description="Reverses the inverted linear solids (default), so "
                            "that every element has positive volume, or all of them (--all).")
    common.add_input(p)
    p.add_argument("--all", action="store_true", help="flip every solid, not only the inverted")
    return p


def run(args, ui):
    out = common.output_path(args, "flip")
    common.check_output(out)
    mesh = common.read(args, ui)
    higher = common.higher_order_solids(mesh)
    if higher:
        raise common.Refused(f"only linear solids are flipped; the mesh holds {', '.join(higher)}")
    flipped = 0
    for i, block in enumerate(mesh.cells):
        if block.type not in _FLIPS or len(block) == 0:
            continue
        data = np.array(block.data, dtype=np.uint32)
        chosen = (np.ones(len(data), dtype=bool) if args.all
                  else common.inverted(mesh.points, data))
        if chosen.any():
            data[chosen] = _FLIPS[block.type](data[chosen])
            flipped += int(chosen.sum())
        mesh.cells[i] = CellBlock(block.type, data)
    ui.stage("flip", f"{flipped} of {common.solid_count(mesh)} solids flipped")
    common.write(mesh, out, ui, solids=True)
