"""Adjacency helpers for tetrahedral meshes: the neighbors and ancestors that the
interpolations and surface node duplication take."""
import numpy as np

from .errors import MeshError

NONE_ID = 0xFFFFFFFF

# Local nodes of the face opposite node m: row m of a neighbors column is the tetrahedron
# across this face.
_OPPOSITE_FACE = np.array([[1, 2, 3], [0, 2, 3], [0, 1, 3], [0, 1, 2]])


def _tetrahedra(name, cells, n_nodes=None):
    cells = np.asarray(cells)
    if cells.ndim != 2 or cells.shape[1] != 4:
        raise MeshError(f"{name}: cells must be an (E, 4) array of tetrahedra, not shape "
                        f"{cells.shape}", 0, name)
    if cells.size == 0:
        return cells.astype(np.int64)
    if cells.dtype.kind not in "iu":
        raise MeshError(f"{name}: cells must hold integers, not {cells.dtype}", 0, name)
    low, high = int(cells.min()), int(cells.max())
    if low < 0:
        raise MeshError(f"{name}: cells holds the negative node number {low}", 0, name)
    limit = NONE_ID if n_nodes is None else n_nodes
    if high >= limit:
        if n_nodes is None:
            raise MeshError(f"{name}: cells holds {high}, not a node number below 2**32 - 1",
                            0, name)
        raise MeshError(f"{name}: cells refers to node {high}, but there are {n_nodes} nodes",
                        0, name)
    return cells.astype(np.int64)


def tet_neighbors(cells):
    """The adjacency of tetrahedra: an (E, 4) uint32 array whose entry (e, m) is the
    tetrahedron across the face opposite local node m of e, NONE_ID on the boundary.

    cells: (E, 4) node numbers. Faces are matched by their node sets, by sorting (O(E log E)
    in numpy). A face shared by more than two tetrahedra raises MeshError.
    """
    cells = _tetrahedra("tet_neighbors", cells)
    n = cells.shape[0]
    neighbors = np.full((n, 4), NONE_ID, dtype=np.uint32)
    if n == 0:
        return neighbors
    faces = np.sort(cells[:, _OPPOSITE_FACE], axis=2).reshape(-1, 3)  # face f = 4 e + m
    order = np.lexsort((faces[:, 2], faces[:, 1], faces[:, 0]))
    sorted_faces = faces[order]
    same = np.all(sorted_faces[1:] == sorted_faces[:-1], axis=1)
    if np.any(same[1:] & same[:-1]):
        k = int(np.flatnonzero(same[1:] & same[:-1])[0])
        raise MeshError("tet_neighbors: the face "
                        f"{tuple(int(v) for v in sorted_faces[k])} is shared by more than two "
                        "tetrahedra", 0, "tet_neighbors")
    first = order[:-1][same]
    second = order[1:][same]
    flat = neighbors.reshape(-1)
    flat[first] = second // 4
    flat[second] = first // 4
    return neighbors


def tet_ancestors(cells, n_nodes):
    """For each of n_nodes nodes, one tetrahedron holding it (the first in column order), or
    NONE_ID for a node no tetrahedron uses: an (n_nodes,) uint32 array.

    cells: (E, 4) node numbers below n_nodes. O(E log E) in numpy.
    """
    if isinstance(n_nodes, bool) or not isinstance(n_nodes, (int, np.integer)) or n_nodes < 0:
        raise MeshError("tet_ancestors: n_nodes must be a non-negative integer", 0,
                        "tet_ancestors")
    if n_nodes > NONE_ID:
        raise MeshError(f"tet_ancestors: n_nodes = {n_nodes} is wider than 32 bits", 0,
                        "tet_ancestors")
    cells = _tetrahedra("tet_ancestors", cells, int(n_nodes))
    ancestors = np.full(int(n_nodes), NONE_ID, dtype=np.uint32)
    nodes, first = np.unique(cells.reshape(-1), return_index=True)  # first occurrences
    ancestors[nodes] = first // 4
    return ancestors
