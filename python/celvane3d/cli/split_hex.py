"""split-hex: split tetrahedra, wedges and hexahedra into hexahedra."""
import numpy as np

import celvane3d
from celvane3d.mesh import Mesh

from . import common

CHILDREN = {"hexahedron": 8, "wedge": 6, "tetra": 4}


def add_parser(commands):
    p = commands.add_parser("split-hex", help="split every solid into hexahedra",
                            description="Each hexahedron becomes 8 hexahedra, each wedge 6 "
                            "and each tetrahedron 4, on edge midpoints, face centres and "
                            "element centres shared by neighbours. Pyramids cannot be split "
                            "this way.")
    common.add_input(p)
    p.add_argument("--drop-pyramids", action="store_true",
                   help="leave pyramids out of the result instead of refusing the mesh")
    return p


def run(args, ui):
    out = common.output_path(args, "split-hex")
    common.check_output(out)
    mesh = common.read(args, ui)
    other = sorted({b.type for b in mesh.cells if b.type in celvane3d.mesh.SOLIDS
                    and b.type not in CHILDREN and b.type != "pyramid"})
    if other:
        raise common.Refused(f"only linear solids are split; the mesh holds {', '.join(other)}")
    pyramids = mesh.count({"pyramid"})
    if pyramids and not args.drop_pyramids:
        raise common.Refused(f"the mesh holds {pyramids} pyramids, which cannot be split into "
                             "hexahedra (use --drop-pyramids to leave them out)")
    if pyramids:
        ui.notice(f"split-hex: leaving out {pyramids} pyramids")
    g = common.Gathered(mesh, list(CHILDREN))
    pos, hexahedra = celvane3d.split_into_H8(mesh.points, connectH8=g.arrays["hexahedron"],
                                             connectW6=g.arrays["wedge"],
                                             connectTH4=g.arrays["tetra"])
    # Each child carries the group tags of its parent; the parents come type by type.
    cell_data = {}
    for key in ("gmsh:physical", "gmsh:geometrical"):
        if key in mesh.cell_data and len(mesh.cell_data[key]) == len(mesh.cells):
            tags = []
            for t in CHILDREN:
                parents = [mesh.cell_data[key][i] for i, _, _ in g.parts[t]]
                if parents:
                    tags.append(np.repeat(np.concatenate(parents), CHILDREN[t]))
            cell_data[key] = [np.concatenate(tags) if tags else np.zeros(0, dtype=np.int64)]
    result = Mesh(pos, [("hexahedron", hexahedra)], cell_data=cell_data,
                  field_data=mesh.field_data)
    ui.stage("split", f"{sum(g.count(t) for t in CHILDREN)} solids -> {len(hexahedra)} "
             f"hexahedra, {len(pos) - len(mesh.points)} nodes created")
    common.write(result, out, ui)
