#!/usr/bin/python3
"""tet_neighbors and tet_ancestors from Python on a cube meshed by gmsh (about 10^6
tetrahedra, nodes and elements in the order gmsh writes them), as given (uint32, borrowed),
with its columns shuffled, and as int64 cells (converted once): the minimum of several calls.

The mesh is the one `make bench-compare` uses, made once and cached under the work folder.

Usage: adjacency_python.py --python build-bench/python [--work build-compare] [--repeats 7]
"""
import argparse
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "compare"))
import compare  # noqa: E402  (the gmsh cube and the matrix files of the comparison harness)


def gmsh_cube(work):
    folder = os.path.join(work, "meshes", "tet_1e6")
    if not os.path.exists(os.path.join(folder, "cells.u32")):
        os.makedirs(folder, exist_ok=True)
        print("making the gmsh cube (about 40 s) ...", file=sys.stderr, flush=True)
        compare.make_tet_cube(folder, 1e6)
    return compare.read_matrix(os.path.join(folder, "cells.u32"), np.uint32)


def fastest(call, repeats):
    best = float("inf")
    for _ in range(repeats):
        t0 = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - t0)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--python", required=True, help="folder holding the built celvane3d package")
    ap.add_argument("--work", default="build-compare")
    ap.add_argument("--repeats", type=int, default=7)
    a = ap.parse_args()
    sys.path.insert(0, a.python)
    import celvane3d

    cells = gmsh_cube(a.work)
    n_nodes = int(cells.max()) + 1
    rng = np.random.default_rng(1)
    cases = [("as gmsh writes them", cells),
             ("shuffled", np.ascontiguousarray(cells[rng.permutation(len(cells))])),
             ("as gmsh writes them, int64", cells.astype(np.int64))]
    print(f"| cells | tetrahedra | tet_neighbors | tet_ancestors |")
    print(f"|---|---|---|---|")
    for name, c in cases:
        n = fastest(lambda: celvane3d.tet_neighbors(c), a.repeats)
        t = fastest(lambda: celvane3d.tet_ancestors(c, n_nodes), a.repeats)
        print(f"| {name} | {len(c):,} | {n * 1e3:.1f} ms | {t * 1e3:.1f} ms |", flush=True)


if __name__ == "__main__":
    main()
