"""What the subcommands share: input and output files, stage and progress lines, gathering
cell blocks, and carrying every cell, group and data array from an input mesh into a result."""
import functools
import os
import sys
import time

import numpy as np

import celvane3d
from celvane3d.errors import FormatError, MeshError
from celvane3d.mesh import LAYOUTS, NONE_ID, SOLID_LINEAR, SOLIDS, CellBlock, Mesh

REFUSALS = (MeshError, FormatError, MemoryError, OSError, KeyError, ValueError)

SAMPLE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "data",
                      "sample.msh")


class Refused(ValueError):
    """A subcommand refuses its input."""


def one_line(error):
    text = error.args[0] if isinstance(error, KeyError) and error.args else str(error)
    return " ".join(str(text).split()) or type(error).__name__


class Stages:
    """Stage lines: name, what was done with counts, elapsed time; silenced by --quiet."""

    # A stage still running this long after the last line printed shows its progress.
    PROGRESS_EVERY = 1.0
    # A step over this many cells or nodes, or a file of this many bytes, is announced before
    # it starts: it may take a second or more in one call, with no chance to report during it.
    LARGE_STEP = 500_000
    LARGE_FILE = 20 << 20
    large = False  # set while a large file is read or written: its steps are announced

    def __init__(self, quiet=False, stream=None, args=None, clock=time.perf_counter):
        self.quiet = quiet
        self.args = args  # the command line, for the writer options of its outputs
        self.stream = stream or sys.stdout
        self.clock = clock
        self.started = clock()
        self.last = self.started
        self.printed = self.started
        self.progressed = False  # a progress line since the last stage line

    def _print(self, line, now):
        if not self.quiet:
            print(line, file=self.stream, flush=True)
        self.printed = now

    def stage(self, name, text):
        now = self.clock()
        self._print(f"{name:<12} {text} ({now - self.last:.3f} s)", now)
        self.last = now
        self.progressed = False

    def progress(self, text, size=0):
        """A line about the stage under way, when it has run PROGRESS_EVERY seconds since the
        last line, before a step of size cells or nodes of at least LARGE_STEP, and while a
        large file is read or written, its first step and then every quarter of that: the
        readers and writers call it as they go, the commands before each long step."""
        now = self.clock()
        quiet_for = now - self.printed
        if (quiet_for >= self.PROGRESS_EVERY or size >= self.LARGE_STEP
                or self.large and (quiet_for >= self.PROGRESS_EVERY / 4
                                   or not self.progressed)):
            self._print(f"{'':<12} ... {text} ({now - self.last:.1f} s into the stage)", now)
            self.progressed = True

    def notice(self, text):
        if not self.quiet:
            print(text, file=self.stream, flush=True)


def add_input(parser, output=True):
    parser.add_argument("input", nargs="?", default=None,
                        help="mesh file (.msh, .vtu, .vtk, .inp); default: the sample mesh")
    if output:
        parser.add_argument("-o", "--output", default=None,
                            help="mesh file to write (format from its suffix); default: "
                                 "<input name>-<command> with the input's suffix, here")
        parser.add_argument("--msh-version", choices=("4.1", "2.2"), default="4.1",
                            help="version of a .msh output (default 4.1)")
        parser.add_argument("--ascii", action="store_true",
                            help="write a .msh, .vtu or .vtk output as text (default: binary)")
        parser.add_argument("--in-place", action="store_true",
                            help="allow the output to be an input file, which is replaced")


def input_path(args):
    return args.input if args.input is not None else SAMPLE


# Arguments of the subcommands that name files they read.
INPUT_ARGUMENTS = ("input", "background")


def _same_file(a, b):
    try:
        return os.path.samefile(a, b)
    except OSError:
        return os.path.realpath(a) == os.path.realpath(b)


def output_path(args, command):
    """The output file: -o, or <input name>-<command> here. An output that is one of the
    inputs is refused unless --in-place: the input is read whole before the output replaces
    it, but a mistyped -o should not cost the user their mesh."""
    if args.output is not None:
        path = args.output
    else:
        stem, suffix = os.path.splitext(os.path.basename(input_path(args)))
        path = f"{stem}-{command}{suffix}"
    if not getattr(args, "in_place", False):
        refuse_input(args, path, "give another -o, or --in-place to replace it")
    return path


def refuse_input(args, path, advice):
    """Refuses an output path that is one of the command's input files."""
    for name in INPUT_ARGUMENTS:
        given = input_path(args) if name == "input" else getattr(args, name, None)
        if given is not None and _same_file(path, given):
            raise Refused(f"{path}: is the input {given}; {advice}")


def describe(mesh):
    counts = {}
    for block in mesh.cells:
        counts[block.type] = counts.get(block.type, 0) + len(block)
    cells = ", ".join(f"{n} {t}" for t, n in counts.items()) or "no cells"
    return f"{len(mesh.points)} points; {cells}"


def read(args, ui, path=None):
    path = path or input_path(args)
    try:
        ui.large = os.path.getsize(path) >= ui.LARGE_FILE
    except OSError:
        ui.large = False
    try:
        mesh = celvane3d.read(path, progress=ui.progress)
    finally:
        ui.large = False
    ui.stage("read", f"{path}: {describe(mesh)}")
    for note in mesh.notes:
        ui.notice(f"note: {note}")
    return mesh


def write_options(args, path):
    """The writer options the command line gives for an output path."""
    format = celvane3d.formats.format_of(path)
    binary = not getattr(args, "ascii", False)
    if format in ("vtu", "vtk"):
        return {"binary": binary}
    if format != "gmsh":
        return {}
    return {"msh_version": getattr(args, "msh_version", "4.1"), "binary": binary}


def write(mesh, path, ui, solids=False, warnings=()):
    """Writes a result and prints the warnings of what was left out on the way (warnings)
    and of what the format cannot hold. solids=True refuses a result without solid elements:
    the commands that transform solids pass it (interpolate may write a point cloud)."""
    celvane3d.formats.format_of(path)  # an unknown suffix is refused before any work is lost
    if solids and solid_count(mesh) == 0:
        raise Refused(f"{path}: the result holds no solid elements ({describe(mesh)}); "
                      "nothing written")
    ui.large = len(mesh.points) + sum(len(b) for b in mesh.cells) >= ui.LARGE_STEP
    try:
        said = celvane3d.write(path, mesh, progress=ui.progress, **write_options(ui.args, path))
    finally:
        ui.large = False
    ui.stage("write", f"{path}: {describe(mesh)}")
    for warning in list(warnings) + list(said):
        ui.notice(f"warning: {warning}")


def check_output(path, mesh=True):
    """Refuses an output path whose mesh format is unknown or whose folder is missing, before
    the work starts."""
    if mesh:
        celvane3d.formats.format_of(path)
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise Refused(f"{path}: the folder {folder} does not exist")


class Gathered:
    """The blocks of some types stacked into one array per type, with the way back."""

    def __init__(self, mesh, types):
        self.parts = {t: [] for t in types}  # type -> [(block index, start, stop)]
        self.arrays = {}
        for t in types:
            blocks, start = [], 0
            for i, block in enumerate(mesh.cells):
                if block.type == t:
                    blocks.append(block.data)
                    self.parts[t].append((i, start, start + len(block)))
                    start += len(block)
            self.arrays[t] = (np.concatenate(blocks) if blocks
                              else np.zeros((0, LAYOUTS[t][1]), dtype=np.uint32))

    def count(self, t):
        return len(self.arrays[t])


def mixed_blocks(connectV):
    """An (E, 8) mixed block split into hexahedra and wedges (NONE_ID in slots 6 and 7)."""
    wedges = connectV[:, 6] == NONE_ID
    return connectV[~wedges], connectV[wedges][:, :6]


def inverted(pos, cells):
    """A mask of the inverted elements of a linear block: negative solid angles."""
    if len(cells) == 0:
        return np.zeros(0, dtype=bool)
    _, largest = celvane3d.solid_angles(pos, cells)
    return largest < 0


def solid_count(mesh):
    return sum(len(b) for b in mesh.cells if b.type in SOLIDS)


def higher_order_solids(mesh):
    """The cell types of mesh's solids that are not linear, sorted."""
    return sorted({b.type for b in mesh.cells if b.type in SOLIDS and b.type not in SOLID_LINEAR})


def group_cells(mesh, name, types, what):
    """The cells of a named group restricted to some types, stacked; refuses an empty one."""
    try:
        found = mesh.select(name)
    except KeyError as error:
        raise Refused(one_line(error)) from None
    picked = [mesh.cells[i].data[ix] for i, ix in found if mesh.cells[i].type in types]
    other = sorted({mesh.cells[i].type for i, ix in found if mesh.cells[i].type not in types})
    if not picked:
        raise Refused(f"the group {name!r} holds no {what}"
                      + (f" (it holds {', '.join(other)} cells)" if other else ""))
    return picked


# Carrying a mesh into a result. A result is made of pieces: cells of one type, each with the
# input cell it comes from (its parent, a number in the input's cells counted block after
# block, or -1 for a cell of its own); cell data, groups and file element names follow the
# parents, and point data follows the nodes.

def row_keys(rows):
    """One key per row of node numbers, equal for rows holding the same nodes in any order:
    edges and faces matched by their node sets."""
    rows = np.ascontiguousarray(np.sort(np.asarray(rows, dtype=np.uint32), axis=1))
    return rows.view(np.dtype((np.void, 4 * rows.shape[1]))).ravel()


def find_rows(table, query):
    """For each row of query, the index of a row of table with the same node set, or -1."""
    if len(table) == 0 or len(query) == 0:
        return np.full(len(query), -1, dtype=np.int64)
    keys = row_keys(table)
    order = np.argsort(keys, kind="stable")
    ordered = keys[order]
    wanted = row_keys(query)
    at = np.minimum(np.searchsorted(ordered, wanted), len(ordered) - 1)
    return np.where(ordered[at] == wanted, order[at], -1)


def convert(points, solids, e=1, q=0, t=0, inside=None, presets=None):
    """convert_mixed over {linear type: (E, k) cells}: the points with the created nodes
    appended and {linear type: raised cells}. inside: {linear type: nodes inside}; presets:
    connectQ, connectT, connectE of higher-order cells whose nodes are reused."""
    inside = inside or {}
    arrays = {t_: solids.get(t_, np.zeros((0, LAYOUTS[t_][1]), dtype=np.uint32))
              for t_ in SOLID_LINEAR}
    pos, H8, W6, P5, TH4 = celvane3d.convert_mixed(
        points, arrays["hexahedron"], arrays["wedge"], arrays["pyramid"], arrays["tetra"],
        nodes_per_edge=e, nodes_per_quad_face=q, nodes_per_tri_face=t,
        nodes_in_H8=inside.get("hexahedron", 0), nodes_in_W6=inside.get("wedge", 0),
        nodes_in_P5=inside.get("pyramid", 0), nodes_in_TH4=inside.get("tetra", 0),
        **(presets or {}))
    return pos, {"hexahedron": H8, "wedge": W6, "pyramid": P5, "tetra": TH4}


def _unit_weights(k, place):
    """The weight of each of k vertices in the position of the nodes that place(points) puts
    by the library (an (m, 3) array): placements are linear in the vertices, so giving the
    vertices unit coordinates, three at a time, reads the weights off the positions."""
    columns = []
    for first in range(0, k, 3):
        unit = np.zeros((k, 3))
        for axis in range(min(3, k - first)):
            unit[first + axis, axis] = 1.0
        columns.append(place(unit))
    weights = np.hstack(columns)[:, :k]
    weights[np.abs(weights) < 1e-12] = 0.0
    weights.setflags(write=False)
    return weights


@functools.lru_cache(maxsize=None)
def entity_weights(linear, e, q, t, inside):
    """The weight of each vertex in the position of each node a conversion creates in one
    element: rows are the created nodes in the element's row order, columns its vertices.
    The vertices with a nonzero weight are the entity the node lies on (edge, face, inside),
    and the weights carry a linear field there."""
    k = LAYOUTS[linear][1]
    cell = np.arange(k, dtype=np.uint32)[None]

    def place(unit):
        pos, raised = convert(unit, {linear: cell}, e, q, t, {linear: inside})
        return pos[raised[linear][0, k:]]

    return _unit_weights(k, place)


def conversion_layouts(raised, e, q, t, inside):
    """The created nodes of a conversion as layouts: [(cells (E, k + m), their vertices and
    created nodes, weights (m, k) of the created ones)]."""
    return [(data, entity_weights(linear, e, q, t, inside.get(linear, 0)))
            for linear, data in raised.items() if len(data)]


SPLIT_CHILDREN = {"hexahedron": 8, "wedge": 6, "tetra": 4}


@functools.lru_cache(maxsize=None)
def _split_places(linear):
    """Of the nodes of one element's child hexahedra (children row by row), those that are
    not its vertices, one for each place (an edge middle, a face centre, the centre): their
    positions among the children's nodes, and their weights."""
    k = LAYOUTS[linear][1]
    cell = np.arange(k, dtype=np.uint32)[None]

    def place(unit):
        arrays = {t: np.zeros((0, LAYOUTS[t][1]), dtype=np.uint32) for t in SPLIT_CHILDREN}
        arrays[linear] = cell
        pos, hexahedra = celvane3d.split_into_H8(
            unit, connectH8=arrays["hexahedron"], connectW6=arrays["wedge"],
            connectTH4=arrays["tetra"])
        return pos[hexahedra.reshape(-1)]

    weights = _unit_weights(k, place)
    patterns = [tuple(np.flatnonzero(row)) for row in weights > 0]
    picks = [i for i, cols in enumerate(patterns) if len(cols) > 1 and patterns.index(cols) == i]
    return np.array(picks), weights[picks]


def split_layouts(solids, hexahedra):
    """The nodes split_into_H8 created as layouts (see conversion_layouts): for each split
    type, its elements' vertices beside one child node for each place. solids: {linear type:
    (E, k)}; hexahedra: the children, type by type (hexahedra, wedges, tetrahedra), each
    element's together."""
    layouts, start = [], 0
    for linear, n in SPLIT_CHILDREN.items():
        cells = solids.get(linear)
        if cells is None or len(cells) == 0:
            continue
        picks, weights = _split_places(linear)
        children = hexahedra[start:start + n * len(cells)].reshape(len(cells), n * 8)
        layouts.append((np.hstack([cells, children[:, picks]]), weights))
        start += n * len(cells)
    return layouts


# The solid that takes a raised surface or line cell as one of its faces or edges, to learn
# the rows of that cell from the library.
_HOSTS = {"line": ("tetra", "connectE"), "triangle": ("tetra", "connectT"),
          "quad": ("hexahedron", "connectQ")}


@functools.lru_cache(maxsize=None)
def surface_rows(cell_type):
    """For a higher-order surface or line type, the vertices of the entity each row past the
    vertices lies on, as the conversions read such cells when given them to reuse: learnt by
    giving one on a face of a solid and finding its rows among the solid's."""
    linear, n, (e, q, t, _) = LAYOUTS[cell_type]
    k = LAYOUTS[linear][1]
    host, preset = _HOSTS[linear]
    hk = LAYOUTS[host][1]
    points = np.zeros((hk + n - k, 3))
    points[:hk] = np.eye(hk, 3) + np.arange(hk)[:, None]
    cell = np.concatenate([np.arange(k), hk + np.arange(n - k)]).astype(np.uint32)[None]
    _, raised = convert(points, {host: np.arange(hk, dtype=np.uint32)[None]}, e, q, t,
                        presets={preset: cell})
    created = raised[host][0, hk:]
    support = entity_weights(host, e, q, t, 0) > 0
    rows = []
    for node in range(hk, hk + n - k):
        at = np.flatnonzero(created == node)
        if len(at) != 1:
            raise AssertionError(f"{cell_type}: row {k + node - hk} is not found in a {host}")
        rows.append(tuple(int(v) for v in np.flatnonzero(support[at[0]])))
    return tuple(rows)


class CreatedNodes:
    """The nodes a conversion or a split created on the edges and faces of the solids, found
    by the vertices of their edge or face (entities that hold one node each)."""

    def __init__(self, n_points, layouts):
        self.n_points = n_points
        self.entities = []  # (cells, vertex columns, column of the node)
        for data, weights in layouts:
            k = weights.shape[1]
            patterns = [tuple(np.flatnonzero(row)) for row in weights > 0]
            for r, cols in enumerate(patterns):
                if len(cols) < k and patterns.count(cols) == 1:
                    self.entities.append((data, list(cols), k + r))

    def find(self, *queries):
        """Each query: (Q, s) node numbers of edges (s = 2) or faces; for each, the node
        created on each row's edge or face, or -1 where none was. One pass over the solids
        for all queries of one size."""
        queries = [np.asarray(q, dtype=np.uint32) for q in queries]
        found = [None] * len(queries)
        for size in {q.shape[1] for q in queries}:
            mine = [i for i, q in enumerate(queries) if q.shape[1] == size]
            vertices = np.concatenate([queries[i] for i in mine])
            nodes = self._find(vertices)
            ends = np.cumsum([0] + [len(queries[i]) for i in mine])
            for k, i in enumerate(mine):
                found[i] = nodes[ends[k]:ends[k + 1]]
        return found if len(found) != 1 else found[0]

    def _find(self, vertices):
        wanted = np.zeros(self.n_points, dtype=bool)
        wanted[vertices] = True
        tables, nodes = [], []
        for data, cols, row in self.entities:
            if len(cols) != vertices.shape[1]:
                continue
            keep = wanted[data[:, cols[0]]]
            for c in cols[1:]:
                keep &= wanted[data[:, c]]
            chosen = data[keep]
            tables.append(chosen[:, cols])
            nodes.append(chosen[:, row])
        if not tables:
            return np.full(len(vertices), -1, dtype=np.int64)
        nodes = np.concatenate(nodes).astype(np.int64)
        at = find_rows(np.concatenate(tables), vertices)
        return np.where(at >= 0, nodes[np.maximum(at, 0)], -1)


def interpolated_point_data(point_data, n_points, layouts):
    """Point data at the created nodes of layouts (see conversion_layouts), each the linear
    interpolation of its element's vertices with the weights of its place. Real arrays only;
    returns (data, the names of the arrays left out)."""
    carried, dropped = {}, []
    for name, values in point_data.items():
        values = np.asarray(values)
        if values.dtype.kind not in "fc":
            dropped.append(name)
            continue
        out = np.zeros((n_points,) + values.shape[1:], dtype=values.dtype)
        out[:len(values)] = values
        for data, weights in layouts:
            k = weights.shape[1]
            at = values[data[:, :k]]  # (E, k, ...)
            out[data[:, k:]] = np.einsum("mk,ek...->em...", weights, at).astype(values.dtype)
        carried[name] = out
    return carried, dropped


def bookkeeping(name):
    """Gmsh's own arrays about entities (the node's entity, an entity's bounds): they describe
    the file they came from, the Gmsh writer makes them anew, and they go without a word."""
    return name.startswith("gmsh:") and name not in ("gmsh:physical", "gmsh:geometrical")


def dropped_point_data(names, why):
    return [f"point data {name!r} left out: {why}" for name in names if not bookkeeping(name)]


class Piece:
    """Cells of a result: type, (C, k) data, parents (C,) (input cell numbers, -1 for a cell
    of its own), the file's element name, and the groups all of them join."""

    def __init__(self, type, data, parents, source=None, sets=()):
        self.type = type
        self.data = np.asarray(data, dtype=np.uint32).reshape(len(parents), LAYOUTS[type][1])
        self.parents = np.asarray(parents, dtype=np.int64)
        self.source = source
        self.sets = tuple(sets)


def block_starts(mesh):
    """The number of the first cell of each block when the cells are counted block after
    block, and the total."""
    sizes = [len(b) for b in mesh.cells]
    return np.concatenate([[0], np.cumsum(sizes)]).astype(np.int64)


def _fill(dtype):
    return np.nan if np.dtype(dtype).kind in "fc" else 0


def assemble(mesh, points, pieces, point_data=None, point_sets=None):
    """The result of pieces over points: cell data taken from each cell's parent (0, or NaN
    for reals, in cells of their own), a group holding every cell whose parent it held (and
    the pieces that join it), the file's element names, and the input's physical names.
    Returns (mesh, warnings about what could not be carried)."""
    warnings = []
    starts = block_starts(mesh)
    total = int(starts[-1])
    pieces = [p for p in pieces if len(p.data)]
    cell_data = {}
    for name, arrays in mesh.cell_data.items():
        try:
            flat = np.concatenate([np.asarray(a) for a in arrays]) if arrays else None
        except ValueError:
            flat = None
        if flat is None or len(arrays) != len(mesh.cells) or len(flat) != total:
            warnings.append(f"cell data {name!r} left out: its arrays do not follow the "
                            "input's cells")
            continue
        per_piece = []
        for p in pieces:
            values = flat[np.maximum(p.parents, 0)] if total else np.zeros(
                (len(p.parents),) + flat.shape[1:], dtype=flat.dtype)
            own = p.parents < 0
            if own.any():
                values = values.astype(np.result_type(values.dtype, type(_fill(flat.dtype))))
                values[own] = _fill(flat.dtype)
            per_piece.append(values)
        cell_data[name] = per_piece
    cell_sets = {}
    for name, arrays in mesh.cell_sets.items():
        member = np.zeros(total, dtype=bool)
        try:
            if len(arrays) != len(mesh.cells):
                raise IndexError
            for b, ix in enumerate(arrays):
                ix = np.asarray(ix, dtype=np.int64)
                if len(ix) and (ix.min() < 0 or ix.max() >= len(mesh.cells[b])):
                    raise IndexError
                member[starts[b] + ix] = True
        except (IndexError, ValueError, TypeError):
            if not bookkeeping(name):
                warnings.append(f"group {name!r} left out: it does not list the input's cells")
            continue
        cell_sets[name] = [np.flatnonzero((p.parents >= 0) & member[np.maximum(p.parents, 0)])
                           if total else np.zeros(0, dtype=np.int64) for p in pieces]
    for i, p in enumerate(pieces):
        for name in p.sets:
            arrays = cell_sets.setdefault(name, [np.zeros(0, dtype=np.int64) for _ in pieces])
            arrays[i] = np.arange(len(p.data))
    result = Mesh(points, [CellBlock(p.type, p.data, source=p.source) for p in pieces],
                  point_data=mesh.point_data if point_data is None else point_data,
                  cell_data=cell_data, cell_sets=cell_sets, field_data=mesh.field_data,
                  point_sets=mesh.point_sets if point_sets is None else point_sets)
    return result, warnings


def unchanged(mesh, i, data=None, type=None):
    """Block i of the input as a piece of the result (its data replaced when given)."""
    block = mesh.cells[i]
    start = int(block_starts(mesh)[i])
    return Piece(type or block.type, block.data if data is None else data,
                 np.arange(start, start + len(block)), source=block.source)


def drop_unused(pieces, removable):
    """Removes the nodes marked removable that no piece uses, renumbering the pieces; returns
    the mask of the nodes kept (index point data and coordinates with it)."""
    used = np.zeros(len(removable), dtype=bool)
    for p in pieces:
        used[p.data] = True
    keep = used | ~removable
    renumber = (np.cumsum(keep) - 1).astype(np.uint32)
    for p in pieces:
        p.data = renumber[p.data]
    return keep


def kept_point_sets(point_sets, n_points, nodes):
    """Node sets over new nodes, each new node standing for the input node nodes[i]."""
    kept = {}
    for name, members in point_sets.items():
        member = np.zeros(n_points, dtype=bool)
        member[np.asarray(members, dtype=np.int64)] = True
        kept[name] = np.flatnonzero(member[nodes])
    return kept


def left_out(count, type, why):
    return f"{count} {type} cells left out: {why}"
