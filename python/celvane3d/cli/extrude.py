"""extrude: sweep a surface of the mesh into layers of wedges and hexahedra."""
import numpy as np

import celvane3d
from celvane3d.mesh import NONE_ID, CellBlock

from . import common


def add_parser(commands):
    p = commands.add_parser("extrude", help="sweep a surface into layers of wedges and hexahedra",
                            description="Sweeps the triangles and quadrangles of a group along "
                            "a translation, a rotation or a helix, and adds the layers to the "
                            "mesh. Elements that come out inverted (the surface turning the "
                            "other way) are flipped, so every new element is positive.")
    common.add_input(p)
    p.add_argument("--surface", required=True,
                   help="physical group or cell set holding the triangles and quadrangles")
    path = p.add_mutually_exclusive_group(required=True)
    path.add_argument("--translate", nargs=3, type=float, metavar=("DX", "DY", "DZ"))
    path.add_argument("--rotate", nargs=6, type=float, metavar=("CX", "CY", "CZ", "AX", "AY", "AZ"),
                      help="centre and rotation vector (its length is the angle in radians)")
    path.add_argument("--spiral", nargs=9, type=float,
                      metavar=("CX", "CY", "CZ", "AX", "AY", "AZ", "DX", "DY", "DZ"),
                      help="centre, rotation vector and translation")
    layers = p.add_mutually_exclusive_group(required=True)
    layers.add_argument("--layers", type=int, help="number of equal layers")
    layers.add_argument("--h0", type=float, help="thickness of the first layer (with --h1)")
    p.add_argument("--h1", type=float, help="thickness of the last layer (with --h0)")
    p.add_argument("--even", action="store_true", help="an even number of layers (with --h0)")
    p.add_argument("--layers-only", action="store_true",
                   help="write only the new layers, not the input mesh")
    return p


def _surface(mesh, name):
    blocks = common.group_cells(mesh, name, {"triangle", "quad"}, "triangles or quadrangles")
    rows = [np.hstack([b, np.full((len(b), 1), NONE_ID, dtype=np.uint32)]) if b.shape[1] == 3
            else b for b in blocks]
    return np.concatenate(rows)


def run(args, ui):
    if args.h0 is not None and args.h1 is None:
        raise common.Refused("--h0 needs --h1")
    if args.layers is not None and (args.h1 is not None or args.even):
        raise common.Refused("--h1 and --even go with --h0, not with --layers")
    if args.layers is not None and args.layers < 1:
        raise common.Refused("--layers must be at least 1")
    out = common.output_path(args, "extrude")
    common.check_output(out)
    mesh = common.read(args, ui)
    surface = _surface(mesh, args.surface)
    layers = ({"num_layers": args.layers} if args.layers is not None
              else {"h0": args.h0, "h1": args.h1, "force_even": args.even})
    if args.translate:
        pos, volume = celvane3d.extrude_translate(mesh.points, surface, args.translate, **layers)
        how = "translation"
    elif args.rotate:
        r = args.rotate
        pos, volume = celvane3d.extrude_rotate(mesh.points, surface, r[:3], r[3:], **layers)
        how = "rotation"
    else:
        s = args.spiral
        pos, volume = celvane3d.extrude_spiral(mesh.points, surface, s[:3], s[3:6], s[6:],
                                               **layers)
        how = "helix"
    hexahedra, wedges = common.mixed_blocks(volume)
    flips = 0
    if len(hexahedra):
        bad = common.inverted(pos, hexahedra)
        hexahedra[bad] = celvane3d.flip_H8(hexahedra[bad])
        flips += int(bad.sum())
    if len(wedges):
        bad = common.inverted(pos, wedges)
        wedges[bad] = celvane3d.flip_W6(wedges[bad])
        flips += int(bad.sum())
    per = len(volume) // max(len(surface), 1)
    ui.stage("extrude", f"{len(surface)} surface cells along a {how}, {per} layers: "
             f"{len(hexahedra)} hexahedra, {len(wedges)} wedges, "
             f"{len(pos) - len(mesh.points)} nodes created"
             + (f"; {flips} turned to positive" if flips else ""))
    new_blocks = [CellBlock(t, d) for t, d in (("hexahedron", hexahedra), ("wedge", wedges))
                  if len(d)]
    if args.layers_only:
        result = celvane3d.Mesh(pos, new_blocks)
    else:
        result = celvane3d.Mesh(pos, mesh.cells + new_blocks, field_data=mesh.field_data)
        n_old = len(mesh.cells)
        for key in ("gmsh:physical", "gmsh:geometrical"):
            if key in mesh.cell_data and len(mesh.cell_data[key]) == n_old:
                result.cell_data[key] = list(mesh.cell_data[key]) + [
                    np.zeros(len(b), dtype=np.int64) for b in new_blocks]
    common.write(result, out, ui)
