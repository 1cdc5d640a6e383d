"""The bindings against the C++ exports, their array conventions and their errors."""
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import celvane3d
from celvane3d import NONE_ID, MeshError
from conftest import unit_tetrahedron

SHAPES = ["unit_TH4", "unit_P5", "unit_W6", "unit_cube_H8", "frustum_H8", "mixed",
          "structured_TH4", "structured_H8"]


@pytest.mark.parametrize("shape", SHAPES)
def test_measures_equal_the_cpp_results_on_the_shared_meshes(reference, shape):
    case = reference[shape]
    pos, connect = np.array(case["pos"]), np.array(case["connect"], dtype=np.int64)
    assert celvane3d.volume(pos, connect) == case["volume"]
    for key, normalized in (("solid", False), ("solid_normalized", True)):
        low, high = celvane3d.solid_angles(pos, connect, normalized=normalized)
        np.testing.assert_array_equal(low, case[key][0])
        np.testing.assert_array_equal(high, case[key][1])
    low, high = celvane3d.dihedral_angles(pos, connect)
    np.testing.assert_array_equal(low, case["dihedral"][0])
    np.testing.assert_array_equal(high, case["dihedral"][1])


def test_conversion_splitting_and_adjacency_equal_the_cpp_results(reference):
    tets = reference["structured_TH4"]
    pos, connect = celvane3d.convert_TH4(tets["pos"], tets["connect"], nodes_per_edge=2,
                                         nodes_per_tri_face=1, nodes_in_TH4=1)
    np.testing.assert_array_equal(pos, reference["convert_TH4"]["pos"])
    np.testing.assert_array_equal(connect, reference["convert_TH4"]["connect"])
    np.testing.assert_array_equal(celvane3d.tet_neighbors(tets["connect"]),
                                  reference["neighbors"])
    np.testing.assert_array_equal(
        celvane3d.tet_ancestors(tets["connect"], len(tets["pos"])), reference["ancestors"])
    hexes = reference["structured_H8"]
    pos, out = celvane3d.split_into_H8(hexes["pos"], connectH8=hexes["connect"])
    np.testing.assert_array_equal(pos, reference["split_into_H8"]["pos"])
    np.testing.assert_array_equal(out, reference["split_into_H8"]["connect"])


def test_any_integer_layout_gives_the_same_result_and_inputs_stay_unchanged(reference):
    case = reference["structured_H8"]
    pos = np.array(case["pos"])
    connect = np.array(case["connect"], dtype=np.uint32)
    forms = [connect, connect.astype(np.int64), np.asfortranarray(connect),
             np.repeat(connect, 2, axis=1)[:, ::2], connect.tolist()]
    before = (pos.copy(), connect.copy())
    results = [celvane3d.split_into_H8(pos, connectH8=c) for c in forms]
    for p, c in results[1:]:
        np.testing.assert_array_equal(p, results[0][0])
        np.testing.assert_array_equal(c, results[0][1])
    np.testing.assert_array_equal(pos, before[0])
    np.testing.assert_array_equal(connect, before[1])
    new_pos, _ = results[0]
    assert new_pos.dtype == np.float64 and new_pos.shape[1] == 3
    assert not np.shares_memory(new_pos, pos)


def test_results_are_new_arrays_over_the_library_storage():
    pos, tet = unit_tetrahedron()
    new_pos, tets = celvane3d.convert_TH4(pos, tet)
    assert tets.dtype == np.uint32 and tets.shape == (1, 10)
    assert new_pos.shape == (10, 3)
    new_pos[0, 0] = 5.0  # writable, and owned by the result alone
    assert pos[0, 0] == 1.0
    np.testing.assert_array_equal(celvane3d.flip_TH4(celvane3d.flip_TH4(tet)), tet)


def test_volume_is_conserved_by_conversion_splitting_and_extrusion(reference):
    case = reference["mixed"]
    pos, mixed = np.array(case["pos"]), np.array(case["connect"], dtype=np.int64)
    kinds = {4: [], 5: [], 6: [], 8: []}
    for column in mixed:
        n = int(np.sum(column != NONE_ID))
        kinds[n].append(column[:n])
    H8, W6, TH4 = (np.array(kinds[k]) for k in (8, 6, 4))
    _, hexes = celvane3d.split_into_H8(pos, connectH8=H8, connectW6=W6, connectTH4=TH4)
    split_pos, _ = celvane3d.split_into_H8(pos, connectH8=H8, connectW6=W6, connectTH4=TH4)
    expected = celvane3d.volume(pos, np.array(kinds[4])) + celvane3d.volume(
        pos, np.array(kinds[6])) + celvane3d.volume(pos, H8)
    assert celvane3d.volume(split_pos, hexes) == pytest.approx(expected, rel=1e-12)
    square = np.array([[0, 0, 0], [2, 0, 0], [2, 3, 0], [0, 3, 0]], dtype=float)
    ext_pos, layers = celvane3d.extrude_translate(square, [[0, 1, 2, 3]], [0, 0, 0.5],
                                                  num_layers=4)
    assert layers.shape == (4, 8)
    assert celvane3d.volume(ext_pos, layers) == pytest.approx(3.0, rel=1e-12)
    graded_pos, graded = celvane3d.extrude_rotate(square, [[0, 1, 2]], [0, -1, 0],
                                                  [np.pi / 2, 0, 0], h0=0.2, h1=0.4)
    assert graded.shape[1] == 6 and len(graded) > 1


def test_interpolation_reproduces_a_linear_field(reference):
    case = reference["structured_TH4"]
    pos = np.array(case["pos"])
    tets = np.array(case["connect"])
    targets = np.array([[0.3, 0.2, 0.1], [1.5, 1.1, 0.7], [5.0, 5.0, 5.0]])
    allpos = np.vstack([pos, targets])
    field = allpos @ np.array([1.0, -2.0, 0.5]) + 3.0
    start = np.concatenate([field[:len(pos)], [-1.0, -1.0, -1.0]])
    neighbors = celvane3d.tet_neighbors(tets)
    ancestors = celvane3d.tet_ancestors(tets, len(allpos))
    nodes = np.arange(len(pos), len(allpos))
    result = celvane3d.interpolate(allpos, tets, neighbors, ancestors, start, nodes)
    np.testing.assert_allclose(result[len(pos):len(pos) + 2], field[len(pos):len(pos) + 2],
                               rtol=1e-12)
    assert result[-1] == -1.0  # outside: kept
    two = celvane3d.interpolate(allpos, tets, neighbors, ancestors,
                                np.stack([start, 2 * start], axis=1), nodes)
    np.testing.assert_allclose(two[len(pos):len(pos) + 2, 1], 2 * field[len(pos):len(pos) + 2])
    sizes = celvane3d.interpolate_metrics(allpos, tets, neighbors, ancestors,
                                          np.concatenate([np.full(len(pos), 0.5), [0, 0, 0]]),
                                          nodes)
    np.testing.assert_allclose(sizes[len(pos):len(pos) + 2], 0.5)


def test_location_once_blends_every_field_as_interpolate_does(reference):
    case = reference["structured_TH4"]
    pos = np.array(case["pos"])
    tets = np.array(case["connect"])
    rng = np.random.default_rng(4)
    lo, hi = pos.min(axis=0), pos.max(axis=0)
    targets = rng.uniform(lo - 0.5, hi + 0.5, size=(300, 3))
    allpos = np.vstack([pos, targets])
    neighbors = celvane3d.tet_neighbors(tets)
    ancestors = celvane3d.tet_ancestors(tets, len(allpos))
    nodes = np.arange(len(pos), len(allpos))
    field = np.concatenate([pos @ [1.0, -2.0, 0.5], np.full(len(targets), -1.0)])
    wide = np.stack([field, 2 * field, field ** 2], axis=1)
    elements, weights, counts = celvane3d.locate(allpos, tets, neighbors, ancestors, nodes)
    assert counts["inside"] + counts["outside"] == len(targets) and counts["outside"] > 0
    for values in (field, wide):
        expected = celvane3d.interpolate(allpos, tets, neighbors, ancestors, values, nodes)
        blended = celvane3d.blend(tets, nodes, elements, weights, values)
        assert np.array_equal(blended, expected)
    sizes = np.where(np.arange(len(allpos)) < len(pos), 0.5 + allpos[:, 0] ** 2, 0.0)
    assert np.array_equal(celvane3d.blend_metrics(tets, nodes, elements, weights, sizes),
                          celvane3d.interpolate_metrics(allpos, tets, neighbors, ancestors,
                                                        sizes, nodes))
    marked = celvane3d.blend(tets, nodes, elements, weights, field, outside="nan")
    outside = elements == celvane3d.NONE_ID
    assert np.all(np.isnan(marked[nodes[outside]]))
    seen = []
    everywhere = celvane3d.locate(allpos, tets, neighbors, ancestors, nodes, reach=np.inf,
                                  progress=lambda done, total: seen.append((done, total)))
    assert everywhere[2]["outside"] == 0 and everywhere[2]["nearest"] == counts["outside"]
    assert seen[-1] == (len(targets), len(targets))
    with pytest.raises(celvane3d.MeshError, match="reach must be 0 or more"):
        celvane3d.locate(allpos, tets, neighbors, ancestors, nodes, reach=-1.0)
    with pytest.raises(celvane3d.MeshError, match=r"elements\[0\] refers to element 999999"):
        celvane3d.blend(tets, nodes, np.full(len(nodes), 999999), weights, field)
    with pytest.raises(ZeroDivisionError):
        celvane3d.locate(allpos, tets, neighbors, ancestors, nodes,
                         progress=lambda done, total: 1 / 0)


def test_duplication_opens_two_tetrahedra_along_their_shared_face():
    pos = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1], [0, 0, -1]], dtype=float)
    tets = np.array([[1, 0, 2, 3], [0, 1, 2, 4]])
    assert celvane3d.volume(pos, tets) > 0
    neighbors = celvane3d.tet_neighbors(tets)
    ancestors = celvane3d.tet_ancestors(tets, 5)
    new_pos, opened, copies = celvane3d.duplicate_surface_nodes_TH4(
        pos, tets, neighbors, ancestors, [[0, 1, 2]], normal_side=True, opposite_side=False)
    assert copies == 3 and new_pos.shape == (8, 3)
    shared = set(opened[0]) & set(opened[1])
    assert shared == set()  # the two tetrahedra no longer share a node
    np.testing.assert_array_equal(tets, [[1, 0, 2, 3], [0, 1, 2, 4]])


ERRORS = [
    # (call, code, words the message must hold)
    (lambda p, t: celvane3d.convert_TH4(p, [[0, 1, 2, 12]]), -5,
     "convert_TH4: connectTH4 element 0, slot 3 (column 0, row 3) refers to node 12, but pos has 4 nodes"),
    (lambda p, t: celvane3d.convert_TH4(p, t, nodes_per_tri_face=2), -7, "nodes_per_tri_face"),
    (lambda p, t: celvane3d.convert_mixed(p, connectTH4=t, nodes_in_TH4=3), -12,
     "nodes_in_TH4 = 3"),
    (lambda p, t: celvane3d.convert_H8(p, [list(range(4)) * 2], nodes_per_quad_face=2), -8,
     "perfect square"),
    (lambda p, t: celvane3d.convert_TH4(p, t, connectE=[[0, 1, 2, 3]]), -9, "connectE has 4"),
    (lambda p, t: celvane3d.volume(p, [[0, 1, 2]]), -2, "volume: connect has 3 nodes"),
    (lambda p, t: celvane3d.solid_angles(p, [[0, 1, 2, 4]]), -2, "refers to node 4"),
    (lambda p, t: celvane3d.flip_W6(t), -1, "flip_W6: connectW6 has 4 nodes"),
    (lambda p, t: celvane3d.split_into_H8(p, connectTH4=t, connectH8_out=[[0, 1, 2, 3]]), -8,
     "connectH8_out"),
    (lambda p, t: celvane3d.extrude_translate(p, [[0, 1, 2]], [0, 0, 1], h0=0.0, h1=0.1), -4,
     "h0"),
    (lambda p, t: celvane3d.extrude_translate(p, [[0, 1, 2]], [0, 0, 1], num_layers=1,
                                              connectV=[[0, 1, 2, 0, 1, 2]]), -7,
     "connectV must be empty"),
    (lambda p, t: celvane3d.extrude_rotate(p, [[0, 1, 2, 9]], [0, 0, 0], [0, 0, 1],
                                           num_layers=2), -2, "connectS element 0, slot 3 (column 0, row 3) refers to node 9"),
    (lambda p, t: celvane3d.interpolate(p, t, celvane3d.tet_neighbors(t), [0, 0], np.zeros(4),
                                        [0]), -4, "ancestors has 2 entries"),
    (lambda p, t: celvane3d.duplicate_surface_nodes_TH4(
        p, t, celvane3d.tet_neighbors(t), celvane3d.tet_ancestors(t, 4), [[0, 1, 7]]), -5,
     "connectS element 0, slot 2 (column 0, row 2) refers to node 7"),
    (lambda p, t: celvane3d.duplicate_surface_nodes_TH4(
        p, t, [[0, 0, 0, 5]], celvane3d.tet_ancestors(t, 4), [[0, 1, 2]]), -3,
     "neighbors element 0, slot 3 (column 0, row 3) refers to element 5"),
    (lambda p, t: celvane3d.duplicate_surface_nodes_TH4(
        p, t, celvane3d.tet_neighbors(t), [0, 0], [[0, 1, 2]]), -4, "ancestors has 2 entries"),
    (lambda p, t: celvane3d.convert_W6(p, [[0, 1, 2, 3, 4, 5]]), -3, "connectW6 element 0, slot 4 (column 0, row 4) refers to node 4"),
    (lambda p, t: celvane3d.convert_W6(np.vstack([p, p[:2]]), [[0, 1, 2, 3, 4, 5]],
                                       nodes_in_W6=2), -10, "nodes_in_W6 = 2 must be 0 or 1"),
    (lambda p, t: celvane3d.convert_P5(p, [[0, 1, 2, 3, 3]], connectT=[[0, 1, 2]]), -8,
     "connectT has 3 nodes per element, expected 6"),
    (lambda p, t: celvane3d.split_into_H8(p, connectTH4=t, connectQ=[[0] * 8]), -5,
     "connectQ has 8 nodes per element, expected 9"),
    (lambda p, t: celvane3d.split_into_H8(p, connectTH4=[[0, 1, 2, 5]]), -4,
     "connectTH4 element 0, slot 3 (column 0, row 3) refers to node 5"),
    (lambda p, t: celvane3d.extrude_spiral(p, [[0, 1, 2]], [0, 0, 0], [0, 0, 1], [0, 0, 1],
                                           h0=0.1, h1=-1.0), -6, "h1 = -1"),
    (lambda p, t: celvane3d.extrude_rotate(p, [[0, 1, 2]], [0, 0, 0], [0, 0, 1], num_layers=1,
                                           connectV=[[0] * 6]), -8, "connectV must be empty"),
    (lambda p, t: celvane3d.interpolate(p, [[0, 1, 2]], [[0, 0, 0]], [0] * 4, np.zeros(4)), -2,
     "connectM has 3 nodes per element, expected 4"),
    (lambda p, t: celvane3d.interpolate(p, t, [[NONE_ID] * 4] * 2, [0] * 4, np.zeros(4)), -3,
     "neighbors must be (E, 4) with E = 1"),
    (lambda p, t: celvane3d.interpolate(p, t, [[NONE_ID] * 4], [0] * 4, np.zeros((3, 2))), -5,
     "field has 3 rows, but pos has 4 nodes"),
    (lambda p, t: celvane3d.interpolate(p, t, [[NONE_ID] * 4], [0] * 4, np.zeros(4), [9]), -6,
     "nodes[0] refers to node 9, but pos has 4 nodes"),
    (lambda p, t: celvane3d.interpolate_metrics(p, t, [[NONE_ID] * 4], [0] * 4,
                                                np.zeros((4, 3))), -5,
     "metrics must be (N, 6) with N = 4"),
    (lambda p, t: celvane3d.dihedral_angles(p, [[0, 1, 2, 3, 4, 5, 6]]), -2,
     "7 nodes per element; expected 4 (TH4), 5 (P5), 6 (W6) or 8"),
]


@pytest.mark.parametrize("call,code,words", ERRORS, ids=[e[2].split(":")[0] + str(e[1])
                                                         for e in ERRORS])
def test_each_code_raises_mesh_error_naming_export_argument_and_check(call, code, words):
    pos, tet = unit_tetrahedron()
    before = (pos.copy(), tet.copy())
    with pytest.raises(MeshError) as caught:
        call(pos, tet)
    assert caught.value.code == code
    assert words in str(caught.value)
    np.testing.assert_array_equal(pos, before[0])
    np.testing.assert_array_equal(tet, before[1])


def test_memory_failure_is_memory_error():
    pos = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0]], dtype=float)
    with pytest.raises(MemoryError, match="extrude_translate"):
        celvane3d.extrude_translate(pos, [[0, 1, 2]], [0, 0, 1], num_layers=2**31)


BAD_VALUES = [
    (lambda p, t: celvane3d.volume(p, [[0, 1, 2, -1]]), "negative number -1"),
    (lambda p, t: celvane3d.volume(p, np.array([[0, 1, 2, 2**32]])), "wider than 32 bits"),
    (lambda p, t: celvane3d.volume(p, np.array([[0, 1, 2, 2**40]], dtype=np.uint64)),
     "wider than 32 bits"),
    (lambda p, t: celvane3d.volume(p, [[0.0, 1.0, 2.0, 3.0]]), "must hold integers"),
    (lambda p, t: celvane3d.volume(np.vstack([p, [np.nan, 0, 0]]), t), "non-finite"),
    (lambda p, t: celvane3d.volume(np.vstack([p, [np.inf, 0, 0]]), t), "non-finite coordinate at node 4"),
    (lambda p, t: celvane3d.volume(p[:, :2], t), "(N, 3)"),
    (lambda p, t: celvane3d.convert_TH4(p, t, nodes_per_edge=-1), "must not be negative"),
    (lambda p, t: celvane3d.convert_TH4(p, t, nodes_per_edge=2**32), "wider than 32 bits"),
    (lambda p, t: celvane3d.extrude_translate(p, [[0, 1, 2]], [0, 0, np.nan], num_layers=1),
     "dir must be finite"),
    (lambda p, t: celvane3d.extrude_translate(p, [[0, 1, 2]], [0, 0, 1], num_layers=1, h0=1),
     "not both"),
    (lambda p, t: celvane3d.interpolate(p, t, [[NONE_ID] * 4], [0, 0, 0, 0], np.zeros(4),
                                        [-3]), "negative number -3"),
]


@pytest.mark.parametrize("call,words", BAD_VALUES, ids=[w for _, w in BAD_VALUES])
def test_values_that_do_not_fit_are_refused_never_wrapped(call, words):
    pos, tet = unit_tetrahedron()
    with pytest.raises(MeshError) as caught:
        call(pos, tet)
    assert caught.value.code == 0
    assert words in str(caught.value)


def test_none_id_and_version_are_exposed():
    assert celvane3d.NONE_ID == 0xFFFFFFFF
    assert celvane3d.version() == "4.4.1"
    assert "connectTH4" in celvane3d.convert_TH4.__doc__


def test_split_solid_Q4_cuts_a_cube_into_two_wedges_along_parallel_diagonals(reference):
    cube = reference["unit_cube_H8"]
    pos, connect = np.array(cube["pos"]), np.array(cube["connect"])
    faces = [connect[0][[0, 1, 2, 3]], connect[0][[4, 7, 6, 5]]]
    new_pos, rejected, out = celvane3d.split_solid_Q4(pos, connect, faces, [0, 0])
    assert len(rejected) == 0 and len(new_pos) == len(pos)
    local = connect[0]
    expected = [np.r_[local[[2, 3, 0, 6, 7, 4]], [NONE_ID] * 2],
                np.r_[local[[0, 1, 2, 4, 5, 6]], [NONE_ID] * 2]]
    np.testing.assert_array_equal(out, expected)
    assert celvane3d.volume(new_pos, out) == pytest.approx(1.0)
    _, rejected, out = celvane3d.split_solid_Q4(pos, connect, faces, [0, 0], min_quality=1.0)
    assert list(rejected) == [0] and out.shape == (0, 8)
    with pytest.raises(MeshError, match="diagonals\\[1\\] = 2 must be 0 or 1"):
        celvane3d.split_solid_Q4(pos, connect, faces, [0, 2])
    with pytest.raises(MeshError, match="diagonals has 1 entries"):
        celvane3d.split_solid_Q4(pos, connect, faces, [0])


# Every export on a small valid mesh, its inputs in the library's own layout (C-ordered float64
# points, C-ordered uint32 cells and numbers), with the arguments it only reads named: those
# are passed without a copy.
def _two_tets():
    pos = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1], [0, 0, -1], [0.5, 0, 0]])
    return pos, np.array([[1, 0, 2, 3], [0, 1, 2, 4]], dtype=np.uint32)


def _cube():
    pos = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1], [1, 1, 1],
                    [0, 1, 1], [0.5, 0, 0]])
    return pos, np.array([[0, 1, 2, 3, 4, 5, 6, 7]], dtype=np.uint32)


def _export_cases():
    pos, tets = _two_tets()
    neighbors = celvane3d.tet_neighbors(tets)
    ancestors = celvane3d.tet_ancestors(tets, len(pos))
    targets = np.vstack([pos, [[0.2, 0.2, 0.2], [0.1, 0.2, -0.3]]])
    target_ancestors = celvane3d.tet_ancestors(tets, len(targets))
    field = np.arange(len(targets), dtype=float)
    metrics = np.tile([1.0, 0.0, 2.0, 0.0, 0.0, 3.0], (len(targets), 1))
    nodes = np.array([6, 7], dtype=np.uint32)
    background = dict(pos=targets, connectM=tets, neighbors=neighbors, ancestors=target_ancestors)
    mesh = ("pos", "connectM", "neighbors", "ancestors")
    cube_pos, cube = _cube()
    edge = np.array([[0, 1, 8]], dtype=np.uint32)
    wedge = np.array([[0, 1, 3, 4, 5, 7]], dtype=np.uint32)
    pyramid = np.array([[0, 1, 2, 3, 6]], dtype=np.uint32)
    tri = np.array([[0, 1, 2]], dtype=np.uint32)
    quads = cube[:, [0, 1, 2, 3]]
    faces = np.vstack([cube[0, [0, 1, 2, 3]], cube[0, [4, 7, 6, 5]]]).astype(np.uint32)
    mixed = np.array([[1, 0, 2, 3] + [NONE_ID] * 4, [0, 1, 2, 4] + [NONE_ID] * 4],
                     dtype=np.uint32)
    return [
        ("volume", dict(pos=pos, connect=tets), {}, ("pos", "connect")),
        ("solid_angles", dict(pos=pos, connect=mixed), dict(normalized=True), ("pos", "connect")),
        ("dihedral_angles", dict(pos=cube_pos, connect=cube), {}, ("pos", "connect")),
        ("interpolate", dict(background, field=field, nodes=nodes), {}, mesh + ("nodes",)),
        ("interpolate", dict(background, field=np.stack([field, -field], axis=1)), {}, mesh),
        ("interpolate_metrics", dict(background, metrics=metrics, nodes=nodes), {},
         mesh + ("nodes",)),
        ("interpolate_metrics", dict(background, metrics=field + 1), dict(keep_valid=True), mesh),
        ("duplicate_surface_nodes_TH4",
         dict(pos=pos, connectM=tets, neighbors=neighbors, ancestors=ancestors, connectS=tri,
              excluded_nodes=np.array([2], dtype=np.uint32)), dict(opposite_side=True),
         ("neighbors", "ancestors", "connectS", "excluded_nodes")),
        ("convert_TH4", dict(pos=pos, connectTH4=tets, connectE=np.array([[0, 1, 5]],
                                                                         dtype=np.uint32)), {},
         ("connectE",)),
        ("convert_TH4",
         dict(pos=np.vstack([pos, [[0, 0.5, 0], [0.5, 0.5, 0]]]), connectTH4=tets,
              connectT=np.array([[1, 0, 2, 5, 6, 7]], dtype=np.uint32)), {}, ("connectT",)),
        ("convert_mixed", dict(pos=cube_pos, connectW6=wedge, connectP5=pyramid, connectE=edge),
         dict(nodes_per_edge=1, nodes_per_quad_face=1), ("connectE",)),
        ("convert_H8", dict(pos=cube_pos, connectH8=cube, connectE=edge), dict(nodes_in_H8=1),
         ("connectE",)),
        ("convert_W6", dict(pos=cube_pos, connectW6=wedge, connectE=edge), {}, ("connectE",)),
        ("convert_P5", dict(pos=cube_pos, connectP5=pyramid, connectE=edge), {}, ("connectE",)),
        ("split_into_H8",
         dict(pos=cube_pos, connectH8=cube, connectW6=wedge, connectE=edge,
              connectH8_out=np.zeros((0, 8), dtype=np.uint32)), {},
         ("connectH8", "connectW6", "connectE")),
        ("split_into_H8", dict(pos=pos, connectTH4=tets), {}, ("connectTH4",)),
        ("split_solid_Q4",
         dict(pos=cube_pos, connectM=cube, connectQ4=faces,
              diagonals=np.array([0, 0], dtype=np.uint32)), {},
         ("connectM", "connectQ4", "diagonals")),
        ("extrude_translate", dict(pos=cube_pos, connectS=quads), dict(dir=[0, 0, -1],
                                                                         num_layers=2),
         ("connectS",)),
        ("extrude_rotate", dict(pos=pos, connectS=tri),
         dict(center=[0, -1, 0], axis=[0.5, 0, 0], h0=0.2, h1=0.3), ("connectS",)),
        ("extrude_spiral", dict(pos=pos, connectS=tri),
         dict(center=[0, -1, 0], axis=[0.5, 0, 0], dir=[0, 0, 1], num_layers=3), ("connectS",)),
        ("flip_TH4", dict(connectTH4=tets), {}, ()),
    ]


EXPORT_CASES = _export_cases()
EXPORT_IDS = [f"{name}-{i}" for i, (name, *_) in enumerate(EXPORT_CASES)]


def _read_only(arrays):
    for a in arrays.values():
        a.flags.writeable = False
    return arrays


def _call(name, arrays, scalars):
    return getattr(celvane3d, name)(**arrays, **scalars)


def _result_arrays(result):
    items = result if isinstance(result, tuple) else (result,)
    return [r for r in items if isinstance(r, np.ndarray)]


def _assert_same_result(a, b):
    a_items, b_items = (r if isinstance(r, tuple) else (r,) for r in (a, b))
    assert len(a_items) == len(b_items)
    for x, y in zip(a_items, b_items):
        if isinstance(x, np.ndarray):
            assert x.dtype == y.dtype
            np.testing.assert_array_equal(x, y)
        else:
            assert x == y


@pytest.mark.parametrize("name,arrays,scalars,read_only", EXPORT_CASES, ids=EXPORT_IDS)
def test_every_export_leaves_its_inputs_alone_also_when_they_are_borrowed(name, arrays, scalars,
                                                                           read_only):
    arrays = _read_only({k: v.copy() for k, v in arrays.items()})
    shares = celvane3d._celvane3d._shares_memory
    kinds = {"pos": "points", "ancestors": "ids", "excluded_nodes": "ids", "nodes": "ids",
             "diagonals": "ids"}
    for arg in read_only:
        assert shares(arrays[arg], kinds.get(arg, "cells")), arg
    before = {k: v.copy() for k, v in arrays.items()}
    result = _call(name, arrays, scalars)
    for arg, value in arrays.items():
        np.testing.assert_array_equal(value, before[arg], err_msg=arg)
        for out in _result_arrays(result):
            assert not np.shares_memory(out, value), arg
    for out in _result_arrays(result):
        assert out.flags.writeable  # results are the caller's own arrays
    # The borrowed views are gone with the call: the inputs can be dropped and the results live on.
    del arrays
    _assert_same_result(result, _call(name, before, scalars))


def _strided(a):
    return np.repeat(a, 2, axis=-1)[..., ::2]


def _wider(a):
    return a.astype(np.int64) if a.dtype.kind == "u" else a.astype(">f8")


def _unaligned(a):
    raw = np.zeros(a.nbytes + 1, dtype=np.uint8)
    out = np.frombuffer(raw.data, dtype=a.dtype, offset=1, count=a.size).reshape(a.shape)
    out[...] = a
    return out


FORMS = {"fortran": np.asfortranarray, "strided": _strided, "wider": _wider,
         "unaligned": _unaligned, "list": lambda a: a.tolist()}


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("name,arrays,scalars,read_only", EXPORT_CASES, ids=EXPORT_IDS)
def test_converted_inputs_give_the_result_of_borrowed_ones(name, arrays, scalars, read_only,
                                                           form):
    expected = _call(name, _read_only({k: v.copy() for k, v in arrays.items()}), scalars)
    converted = {k: FORMS[form](v) for k, v in arrays.items()}
    _assert_same_result(_call(name, converted, scalars), expected)


def test_only_arrays_of_the_library_layout_are_borrowed():
    shares = celvane3d._celvane3d._shares_memory
    pos, tets = _two_tets()
    ids = np.array([3, 1, 2], dtype=np.uint32)
    for array, kind in ((pos, "points"), (tets, "cells"), (ids, "ids")):
        assert shares(array, kind)
        frozen = array.copy()
        frozen.flags.writeable = False
        assert shares(frozen, kind)
        assert not shares(_strided(array), kind)
        assert not shares(_wider(array), kind)
        assert not shares(_unaligned(array), kind)
        assert not shares(array.astype(array.dtype.newbyteorder()), kind)
    assert not shares(np.asfortranarray(pos), "points")
    assert not shares(np.asfortranarray(tets), "cells")
    assert not shares(tets.astype(np.uint16), "cells")
    assert not shares(pos.astype(np.float32), "points")
    assert shares(pos[2:], "points")  # a C-ordered block of rows starting inside the array
    assert not shares(np.zeros((0, 3)), "points") and not shares(None, "cells")
    with pytest.raises(MeshError, match="non-finite coordinate at node 1"):
        shares(np.array([[0.0, 0, 0], [np.nan, 0, 0]]), "points")
    with pytest.raises(MeshError, match="holds the negative number -1"):
        shares(np.array([[0, -1, 2]], dtype=np.int32), "cells")


def _refusal_table():
    """The refusals of tests/frame/refusals.tsv, whose records the C++ test checks."""
    path = Path(__file__).resolve().parents[2] / "tests" / "frame" / "refusals.tsv"
    number = lambda s: NONE_ID if s == "N" else int(s)
    rows = []
    for line in path.read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        export, argument, code, _kind, bound, _rows, elements, rule, row, col = line.split("\t")
        cells = np.array([[number(v) for v in e.split(",")] for e in elements.split(";")],
                         dtype=np.uint64)
        rows.append((export, argument, int(code), bound, cells, rule, int(row), int(col)))
    return rows


def _refuse(export, argument, cells, bound):
    """Calls the export with `cells` as `argument`, every other argument sound."""
    n = 8 if bound == "N" else max(int(bound), 4)
    pos = np.random.default_rng(3).random((n, 3))
    tet = np.array([[1, 0, 2, 3]])
    lib = celvane3d
    if export == "volume":
        return lib.volume(pos, cells)
    if export == "convert_TH4" and argument == "connectE":
        return lib.convert_TH4(pos, tet, nodes_per_edge=1, connectE=cells)
    if export in ("convert_TH4", "convert_mixed", "split_into_H8"):
        return getattr(lib, export)(pos, **{argument: cells})
    if export == "extrude_translate":
        return lib.extrude_translate(pos, cells, [0, 0, 1], num_layers=1)
    if export == "duplicate_surface_nodes_TH4":
        args = {"neighbors": lib.tet_neighbors(tet), "connectS": [[0, 1, 2]]}
        args[argument] = cells
        return lib.duplicate_surface_nodes_TH4(pos, tet, args["neighbors"],
                                               lib.tet_ancestors(tet, n), args["connectS"])
    if export == "interpolate":
        return lib.interpolate(pos, tet, [[NONE_ID] * 4], [0] * n, np.zeros(n), cells[:, 0])
    if export in ("blend", "blend_metrics"):
        # cells is the location's connectM, elements or nodes; bound the count of values (of
        # elements for elements).
        column = cells[:, 0]
        k = len(cells)
        connect = cells if argument == "connectM" else [[0, 1, 2, 3]] * (
            int(bound) if argument == "elements" else 1)
        nodes = column if argument == "nodes" else np.arange(k)
        # connectM's columns listed in reverse, so that an element's number is not its place.
        elements = {"elements": column, "connectM": np.arange(k)[::-1]}.get(argument,
                                                                              [NONE_ID] * k)
        values = np.ones(max(4, k) if argument == "elements" else int(bound))
        return getattr(lib, export)(connect, nodes, elements, np.zeros((k, 3)), values)
    if export == "tet_neighbors":
        return lib.tet_neighbors(cells)
    if export == "tet_ancestors":
        return lib.tet_ancestors(cells, int(bound))
    raise AssertionError(f"no call for {export}")


# Words each rule's message must hold.
_RULE_WORDS = {
    "CR_ROWS": "nodes per element, expected",
    "CR_NOT_BELOW": ", but ",
    "CR_NONE_ID": "is NONE_ID, but",
    "CR_TAIL_START": "the absent slots (NONE_ID) start here",
    "CR_AFTER_NONE_ID": "after an absent slot",
    "CR_CROWDED_FACE": "shared by more than two tetrahedra",
}


@pytest.mark.parametrize("export,argument,code,bound,cells,rule,row,col", _refusal_table(),
                         ids=lambda v: v if isinstance(v, str) else None)
def test_each_refusal_names_export_argument_column_row_and_rule(export, argument, code, bound,
                                                                  cells, rule, row, col):
    with pytest.raises(MeshError) as caught:
        _refuse(export, argument, cells, bound)
    message = str(caught.value)
    assert caught.value.code == code, message
    assert message.startswith(f"{export}: {argument}"), message
    if rule == "CR_ROWS":
        assert f"has {row} nodes per element" in message
    elif argument in ("nodes", "elements"):
        assert f"{argument}[{col}]" in message
    else:
        assert f"(column {col}, row {row})" in message
    assert _RULE_WORDS[rule] in message


_MEMORY_SCRIPT = r"""
import resource, numpy as np, celvane3d
def vm():
    for line in open("/proc/self/status"):
        if line.startswith("VmSize"):
            return int(line.split()[1]) * 1024
cells = np.zeros((4_000_000, 4), dtype=np.uint32)
cells[:, 1:] = [1, 2, 3]
distinct = np.arange(4 * 1_000_000, dtype=np.uint32).reshape(-1, 4)
pos = np.eye(4, 3)
resource.setrlimit(resource.RLIMIT_AS, (vm() + 40 * 2**20, resource.RLIM_INFINITY))
for call in (lambda: celvane3d.convert_TH4(pos, cells), lambda: celvane3d.tet_neighbors(distinct)):
    try:
        call()
        print("no error")
    except MemoryError as e:
        print(e)
"""


def test_memory_errors_name_the_export_and_tell_caps_from_a_failed_allocation():
    # Past the caps (2**30 entries; np.zeros maps pages only when they are touched): refused
    # before any allocation is tried.
    huge = np.zeros((2**28, 4), dtype=np.uint32)
    with pytest.raises(MemoryError, match=r"^convert_TH4: connectTH4 \(268435456 x 4\) is past "
                                          r"the library's caps"):
        celvane3d.convert_TH4(np.zeros((4, 3)), huge)
    del huge
    # Within the caps, under a memory limit: the binding's own copy, then the library's
    # working tables (std::bad_alloc), each named.
    run = subprocess.run([sys.executable, "-c", _MEMORY_SCRIPT], capture_output=True, text=True,
                         env=dict(os.environ), timeout=120)
    lines = run.stdout.splitlines()
    assert lines == [
        "convert_TH4: the copy of connectTH4 (4000000 x 4, within the library's caps) could not "
        "be allocated",
        "tet_neighbors: memory for the library's working tables or the results could not be "
        "allocated (within the library's size caps: the allocation failed)"], run.stderr


def test_every_export_that_takes_cells_says_their_node_order():
    exports = [name for name in dir(celvane3d._celvane3d)
               if not name.startswith("_") and callable(getattr(celvane3d._celvane3d, name))]
    silent = [name for name in exports if name != "version"
              and "Node order: " not in getattr(celvane3d._celvane3d, name).__doc__]
    assert silent == []
    assert "det(x0 - x3, x1 - x3, x2 - x3) > 0" in celvane3d.volume.__doc__
