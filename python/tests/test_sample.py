"""The sample mesh: what it holds, and that its script makes it again."""
import subprocess
import sys

import numpy as np
import pytest

import celvane3d


def test_sample_holds_the_four_solids_and_an_internal_surface(sample_path):
    mesh = celvane3d.read(sample_path)
    counts = {b.type: len(b) for b in mesh.cells}
    assert all(counts.get(t, 0) > 0 for t in ("tetra", "pyramid", "wedge", "hexahedron"))
    assert celvane3d.volume(mesh.points, mesh.solid_mixed()) == pytest.approx(3.0)
    tets = mesh.cells_of("tetra")
    crack = np.concatenate([mesh.cells[i].data[ix] for i, ix in mesh.select("crack")])
    # Every crack triangle is a face of a tetrahedron on each side: the surface is internal.
    faces = {}
    for e, tet in enumerate(tets):
        for m in range(4):
            faces.setdefault(frozenset(np.delete(tet, m).tolist()), []).append(e)
    assert all(len(faces.get(frozenset(t.tolist()), [])) == 2 for t in crack)


def test_the_script_makes_the_shipped_mesh(tmp_path, sample_path):
    pytest.importorskip("gmsh")
    import os

    script = os.path.join(os.path.dirname(__file__), "..", "tools", "make_sample_mesh.py")
    out = tmp_path / "sample.msh"
    subprocess.run([sys.executable, script, str(out)], check=True)
    assert out.read_bytes() == open(sample_path, "rb").read()
