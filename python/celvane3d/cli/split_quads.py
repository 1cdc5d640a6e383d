"""split-quads: cut the solids that carry given quadrangles along their diagonals."""
import numpy as np

import celvane3d
from celvane3d.mesh import NONE_ID, SOLID_LINEAR, SOLIDS, CellBlock

from . import common


def add_parser(commands):
    p = commands.add_parser("split-quads", help="split solids at quadrangle diagonals",
                            description="Every solid that has one of the quadrangles of a group "
                            "as a face is cut into wedges, pyramids and tetrahedra that follow "
                            "the quadrangle's diagonal; elements whose cut falls below the "
                            "quality threshold are left out and counted.")
    common.add_input(p)
    p.add_argument("--quads", required=True, help="physical group or cell set of quadrangles")
    p.add_argument("--diagonal", type=int, choices=(0, 1), default=0,
                   help="cut each quadrangle from its node 0 to 2 (0) or 1 to 3 (1)")
    p.add_argument("--diagonals", metavar="NAME",
                   help="cell data of the quadrangles giving each one's diagonal (0 or 1)")
    p.add_argument("--min-quality", type=float, default=0.0,
                   help="shape measure every created element must exceed (default 0)")
    return p


def run(args, ui):
    if not hasattr(celvane3d, "split_solid_Q4"):
        raise common.Refused("splitting at quadrangle diagonals is not in this build of the "
                             "library (split_solid_Q4 is missing)")
    out = common.output_path(args, "split-quads")
    common.check_output(out)
    mesh = common.read(args, ui)
    found = mesh.select(args.quads)
    quads = [mesh.cells[i].data[ix] for i, ix in found if mesh.cells[i].type == "quad"]
    if not quads:
        raise common.Refused(f"the group {args.quads!r} holds no quadrangles")
    quads = np.concatenate(quads)
    if args.diagonals:
        if args.diagonals not in mesh.cell_data:
            raise common.Refused(f"no cell data {args.diagonals!r}")
        diagonals = np.concatenate([np.asarray(mesh.cell_data[args.diagonals][i])[ix]
                                    for i, ix in found if mesh.cells[i].type == "quad"])
        if not np.all(np.isin(diagonals, (0, 1))):
            raise common.Refused(f"{args.diagonals} must hold 0 or 1 for every quadrangle")
    else:
        diagonals = np.full(len(quads), args.diagonal, dtype=np.uint32)
    higher = sorted({b.type for b in mesh.cells if b.type in SOLIDS and b.type not in SOLID_LINEAR})
    if higher:
        raise common.Refused(f"only linear solids are split; the mesh holds {', '.join(higher)}")
    mixed = mesh.solid_mixed()
    pos, rejected, result = celvane3d.split_solid_Q4(mesh.points, mixed, quads,
                                                     diagonals.astype(np.uint32),
                                                     min_quality=args.min_quality)
    blocks = []
    for kind, n in (("tetra", 4), ("pyramid", 5), ("wedge", 6), ("hexahedron", 8)):
        present = result[:, n - 1] != NONE_ID
        absent = result[:, n] == NONE_ID if n < 8 else np.ones(len(result), dtype=bool)
        chosen = result[present & absent][:, :n]
        if len(chosen):
            blocks.append(CellBlock(kind, chosen))
    surfaces = [b for b in mesh.cells if b.type not in SOLIDS]
    split = celvane3d.Mesh(pos, blocks + surfaces, field_data=mesh.field_data)
    ui.stage("split", f"{len(mixed)} solids -> {len(result)}; {len(rejected)} left out below "
             f"quality {args.min_quality}, {len(pos) - len(mesh.points)} centre nodes")
    common.write(split, out, ui)
