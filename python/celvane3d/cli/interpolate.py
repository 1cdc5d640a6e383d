"""interpolate: point data of a background tetrahedral mesh onto the nodes of another mesh."""
import numpy as np

import celvane3d

from . import common


def add_parser(commands):
    p = commands.add_parser("interpolate", help="carry point data from a background mesh",
                            description="Interpolates the point data of BACKGROUND linearly in "
                            "its tetrahedra onto the nodes of the input mesh. Nodes outside "
                            "the background get NaN. Fields of 6 components can be taken as "
                            "metrics (m11 m12 m22 m13 m23 m33) with --metric.")
    p.add_argument("background", help="mesh with tetrahedra and point data")
    common.add_input(p)
    p.add_argument("--field", action="append", default=None,
                   help="point data to carry (repeatable; default: every numeric field)")
    p.add_argument("--metric", action="append", default=[],
                   help="point data to carry as metrics (6 components) or sizes (1)")
    return p


def _fields(background, names, metrics):
    numeric = {k: np.asarray(v) for k, v in background.point_data.items()
               if not k.startswith("gmsh:") and np.asarray(v).dtype.kind in "fiu"}
    chosen = list(names) if names is not None else [k for k in numeric if k not in metrics]
    for name in chosen + list(metrics):
        if name not in numeric:
            known = ", ".join(numeric) or "none"
            raise common.Refused(f"the background has no numeric point data {name!r} "
                                 f"(it has: {known})")
    if not chosen and not metrics:
        raise common.Refused("the background has no point data to interpolate")
    return {k: numeric[k] for k in chosen}, {k: numeric[k] for k in metrics}


def run(args, ui):
    out = common.output_path(args, "interpolate")
    common.check_output(out)
    background = common.read(args, ui, args.background)
    target = common.read(args, ui)
    fields, metrics = _fields(background, args.field, args.metric)
    tets = background.cells_of("tetra")
    if len(tets) == 0:
        raise common.Refused(f"{args.background} holds no tetrahedra")
    others = common.solid_count(background) - len(tets)
    n_bg, n_target = len(background.points), len(target.points)
    pos = np.vstack([background.points, target.points])
    neighbors = celvane3d.tet_neighbors(tets)
    ancestors = celvane3d.tet_ancestors(tets, len(pos))
    nodes = np.arange(n_bg, n_bg + n_target, dtype=np.uint32)
    ui.stage("adjacency", f"{len(tets)} background tetrahedra"
             + (f" ({others} other solids not used)" if others else ""))
    located = None
    for name, values in fields.items():
        per_node = values.reshape(n_bg, -1).astype(np.float64)
        field = np.vstack([per_node, np.full((n_target, per_node.shape[1]), np.nan)])
        result = celvane3d.interpolate(pos, tets, neighbors, ancestors, field, nodes)[n_bg:]
        target.point_data[name] = result.reshape((n_target,) + values.shape[1:])
        located = np.all(np.isfinite(result), axis=1)
    for name, values in metrics.items():
        per_node = values.reshape(n_bg, -1).astype(np.float64)
        if per_node.shape[1] not in (1, 6):
            raise common.Refused(f"{name} has {per_node.shape[1]} components; metrics have 6, "
                                 "sizes 1")
        if per_node.shape[1] == 1:
            start = np.concatenate([per_node[:, 0], np.full(n_target, np.nan)])
        else:
            start = np.vstack([per_node, np.full((n_target, 6), np.nan)])
        result = celvane3d.interpolate_metrics(pos, tets, neighbors, ancestors, start,
                                               nodes)[n_bg:]
        target.point_data[name] = result.reshape((n_target,) + values.shape[1:])
        located = np.isfinite(result if result.ndim == 1 else result[:, 0])
    outside = int(n_target - located.sum()) if located is not None else 0
    ui.stage("interpolate", f"{len(fields) + len(metrics)} field(s) onto {n_target} nodes"
             + (f"; {outside} outside the background (NaN)" if outside else ""))
    common.write(target, out, ui)
