"""open: duplicate the nodes of an internal surface of the tetrahedra."""
import numpy as np

import celvane3d

from . import common

_FACES = np.array([[1, 2, 3], [0, 2, 3], [0, 1, 3], [0, 1, 2]])


def add_parser(commands):
    p = commands.add_parser("open", help="open the tetrahedra along an internal surface",
                            description="Copies the nodes of the triangles of a group so that "
                            "the tetrahedra on the chosen side(s) no longer share them with "
                            "the other side. Nodes on the free edges of the surface inside the "
                            "mesh (a crack front) are kept shared unless --open-front.")
    common.add_input(p)
    p.add_argument("--surface", required=True,
                   help="physical group or cell set holding the triangles")
    p.add_argument("--side", choices=("normal", "opposite", "both"), default="both",
                   help="tetrahedra that take the copies: on the side the triangle normals "
                        "point to, the other side, or both (default)")
    p.add_argument("--open-front", action="store_true",
                   help="copy the nodes of the free edges inside the mesh too")
    return p


def _front_nodes(triangles, tets, neighbors):
    """Nodes of the surface's free edges that are not on the boundary of the tetrahedra."""
    edges = np.sort(np.concatenate([triangles[:, [0, 1]], triangles[:, [1, 2]],
                                    triangles[:, [2, 0]]]), axis=1)
    unique, counts = np.unique(edges, axis=0, return_counts=True)
    free = np.unique(unique[counts == 1])
    boundary_faces = np.argwhere(neighbors == celvane3d.NONE_ID)
    on_boundary = np.unique(tets[boundary_faces[:, 0][:, None],
                                 _FACES[boundary_faces[:, 1]]])
    return np.setdiff1d(free, on_boundary).astype(np.uint32)


def run(args, ui):
    out = common.output_path(args, "open")
    common.check_output(out)
    mesh = common.read(args, ui)
    triangles = np.concatenate(common.group_cells(mesh, args.surface, {"triangle"}, "triangles"))
    g = common.Gathered(mesh, ["tetra"])
    tets = g.arrays["tetra"]
    if len(tets) == 0:
        raise common.Refused("the mesh holds no tetrahedra to open")
    neighbors = celvane3d.tet_neighbors(tets)
    ancestors = celvane3d.tet_ancestors(tets, len(mesh.points))
    excluded = (np.zeros(0, dtype=np.uint32) if args.open_front
                else _front_nodes(triangles, tets, neighbors))
    ui.stage("adjacency", f"{len(tets)} tetrahedra, {len(triangles)} surface triangles, "
             f"{len(excluded)} front nodes kept shared")
    pos, opened, copies = celvane3d.duplicate_surface_nodes_TH4(
        mesh.points, tets, neighbors, ancestors, triangles, excluded,
        normal_side=args.side in ("normal", "both"),
        opposite_side=args.side in ("opposite", "both"))
    if copies == 0:
        ui.notice("open: no node was copied (is the surface inside the tetrahedra?)")
    g.scatter(mesh, "tetra", "tetra", opened)
    mesh.points = pos
    dropped = [name for name, values in mesh.point_data.items()
               if not name.startswith("gmsh:") and copies and len(values) + copies == len(pos)]
    for name in dropped:
        mesh.point_data.pop(name)  # the copies have no values of their own
    if dropped:
        ui.notice(f"open: point data left out of the result: {', '.join(dropped)}")
    sides = "both sides" if args.side == "both" else f"the {args.side} side"
    ui.stage("open", f"{copies} node copies for the tetrahedra on {sides}")
    common.write(mesh, out, ui)
