"""order: raise the linear solids of a mesh to higher order, with the surface and line cells
on them."""
import numpy as np

import celvane3d
from celvane3d.mesh import LAYOUTS, SOLID_LINEAR, SOLIDS, layout_type

from . import common


def add_parser(commands):
    p = commands.add_parser("order", help="raise linear solids to higher order",
                            description="Creates nodes inside edges, faces and elements, "
                            "shared by neighbours. Default: quadratic elements (one node per "
                            "edge: tetra10, pyramid13, wedge15, hexahedron20). Surface and "
                            "line cells on the solids are raised with the nodes the solids "
                            "created (triangle6, quad8 or quad9, line3); point data is "
                            "interpolated linearly onto the created nodes.")
    common.add_input(p)
    p.add_argument("--edge", type=int, default=1, help="nodes inside each edge (default 1)")
    p.add_argument("--quad-face", type=int, default=0,
                   help="nodes inside each quadrangular face (0 or 1 in files)")
    p.add_argument("--tri-face", type=int, default=0,
                   help="nodes inside each triangular face (0, 1 or 3)")
    for kind in ("H8", "W6", "P5", "TH4"):
        p.add_argument(f"--in-{kind}", type=int, default=0, dest=f"in_{kind}",
                       help=f"nodes inside each {kind} element")
    return p


def raise_surfaces(mesh, blocks, created, e, q, t):
    """The blocks (surface or line cells, linear) raised with the nodes the solids created on
    their edges and faces: ({block index: piece}, warnings)."""
    counts = {"line": (e, 0, 0, 0), "triangle": (e, 0, t, 0), "quad": (e, q, 0, 0)}
    pieces, warnings, asked = {}, [], []
    for i in blocks:
        block = mesh.cells[i]
        linear = LAYOUTS[block.type][0]
        new_type = layout_type(linear, *counts[linear]) if linear == block.type else None
        if new_type is None:
            why = ("it is already of higher order" if linear != block.type else
                   "no cell type holds the nodes the solids have on it")
            warnings.append(common.left_out(len(block), block.type, why))
            continue
        asked.append((i, new_type, [block.data[:, list(vertices)]
                                    for vertices in common.surface_rows(new_type)]))
    found = iter(created.find(*[q for _, _, queries in asked for q in queries]))
    for i, new_type, queries in asked:
        block = mesh.cells[i]
        nodes = np.column_stack([next(found) for _ in queries])
        on_solids = np.all(nodes >= 0, axis=1)
        if not on_solids.all():
            warnings.append(common.left_out(int((~on_solids).sum()), block.type,
                                            "not on the edges and faces of the solids"))
        piece = common.unchanged(mesh, i, np.hstack([block.data, nodes])[on_solids], new_type)
        piece.parents = piece.parents[on_solids]
        pieces[i] = piece
    return pieces, warnings


def run(args, ui):
    out = common.output_path(args, "order")
    common.check_output(out)
    mesh = common.read(args, ui)
    higher = common.higher_order_solids(mesh)
    if higher:
        raise common.Refused(f"the mesh already holds higher-order cells ({', '.join(higher)})")
    interior = {"hexahedron": args.in_H8, "wedge": args.in_W6, "pyramid": args.in_P5,
                "tetra": args.in_TH4}
    gathered = common.Gathered(mesh, list(SOLID_LINEAR))
    if common.solid_count(mesh) == 0:
        raise common.Refused("the mesh holds no solid elements to raise")
    new_types = {}
    for linear in SOLID_LINEAR:
        if gathered.count(linear) == 0:
            continue
        q = args.quad_face if linear != "tetra" else 0
        t = args.tri_face if linear != "hexahedron" else 0
        new_types[linear] = layout_type(linear, args.edge, q, t, interior[linear])
        if new_types[linear] is None:
            raise common.Refused(
                f"{linear} with {args.edge} node(s) per edge, {q} per quadrangle, {t} per "
                f"triangle and {interior[linear]} inside has no counterpart in mesh files "
                "(supported: " + ", ".join(n for n, (lin, _, _) in LAYOUTS.items()
                                           if lin == linear and n != linear) + ")")
    fmt = celvane3d.formats.format_of(out)
    for new_type in new_types.values():
        if not celvane3d.formats.can_hold(fmt, new_type):
            raise common.Refused(f"{out}: {new_type} cells have no counterpart in the "
                                 f"{celvane3d.formats.title(fmt)} format")
    counts = (args.edge, args.quad_face, args.tri_face, interior)
    ui.progress(f"raising {common.solid_count(mesh)} solids", common.solid_count(mesh))
    pos, raised = common.convert(mesh.points, gathered.arrays, *counts)
    ui.stage("convert", f"{len(pos) - len(mesh.points)} nodes created; "
             + ", ".join(f"{gathered.count(k)} {k} -> {v}" for k, v in new_types.items()))

    layouts = common.conversion_layouts(raised, *counts)
    created = common.CreatedNodes(len(pos), layouts)
    surfaces = [i for i, b in enumerate(mesh.cells)
                if LAYOUTS[b.type][0] in ("line", "triangle", "quad")]
    on_solids, warnings = raise_surfaces(mesh, surfaces, created, args.edge, args.quad_face,
                                         args.tri_face)
    pieces = []
    for i, block in enumerate(mesh.cells):
        if block.type in SOLID_LINEAR:
            start = next(s for b, s, _ in gathered.parts[block.type] if b == i)
            pieces.append(common.unchanged(mesh, i, raised[block.type][start:start + len(block)],
                                           new_types[block.type]))
        elif i in surfaces:
            pieces += [on_solids[i]] if i in on_solids else []
        else:
            pieces.append(common.unchanged(mesh, i))
    ui.progress("carrying the surfaces, groups and data", len(pos))
    point_data, dropped = common.interpolated_point_data(mesh.point_data, len(pos), layouts)
    warnings += common.dropped_point_data(dropped, "not real numbers, which cannot be "
                                          "interpolated onto the created nodes")
    result, said = common.assemble(mesh, pos, pieces, point_data)
    surfaces = sum(len(p.data) for p in pieces if p.type not in SOLIDS)
    ui.stage("carry", f"{surfaces} surface and line cells raised, {len(point_data)} point "
             f"data array(s) interpolated")
    common.write(result, out, ui, solids=True, warnings=warnings + said)
