"""Fixtures of the Python tests: the C++ reference results, the sample mesh, gmsh."""
import json
import os
import subprocess
import sys

import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))


@pytest.fixture(scope="session")
def reference():
    program = os.environ.get("CELVANE3D_REFERENCE")
    if not program:
        pytest.skip("CELVANE3D_REFERENCE (the C++ reference program) is not set")
    return json.loads(subprocess.run([program], check=True, capture_output=True,
                                     text=True).stdout)


@pytest.fixture(scope="session")
def sample_path():
    import celvane3d.cli.common

    return celvane3d.cli.common.SAMPLE


@pytest.fixture()
def gmsh_session():
    gmsh = pytest.importorskip("gmsh")
    gmsh.initialize(["-noenv"])
    gmsh.option.setNumber("General.Terminal", 0)
    yield gmsh
    gmsh.finalize()


def unit_tetrahedron():
    """The positive tetrahedron (1,0,0), (0,0,0), (0,1,0), (0,0,1) of volume 1/6."""
    return (np.array([[1, 0, 0], [0, 0, 0], [0, 1, 0], [0, 0, 1]], dtype=float),
            np.array([[0, 1, 2, 3]]))
