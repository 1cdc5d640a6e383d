"""Makes the sample mesh shipped with the package (celvane3d/data/sample.msh) with gmsh.

Three unit cubes side by side along x: hexahedra (x in [0, 1]), tetrahedra (x in [1, 2]) and
wedges (x in [2, 3]); gmsh puts pyramids where the tetrahedra meet the quadrangles of their
neighbours. Inside the tetrahedra lies the internal surface "crack", the rectangle z = 0.5,
x in [1.25, 1.75], y in [0, 1], conforming with the tetrahedra on both sides; its edges at
y = 0 and y = 1 reach the outer boundary. The face x = 3 is the group "outlet".

Run with /usr/bin/python3 (python3-gmsh): /usr/bin/python3 make_sample_mesh.py [out.msh]
"""
import os
import sys

import gmsh


def build(with_tetrahedra=True, n=4):
    """Meshes the model in the current gmsh session (gmsh initialised by the caller). Without
    tetrahedra the middle cube is left out: hexahedra beside wedges, no pyramids, no crack."""
    gmsh.model.add("sample")
    occ = gmsh.model.occ
    cubes = [(3, occ.addBox(0, 0, 0, 1, 1, 1)), (3, occ.addBox(2, 0, 0, 1, 1, 1))]
    if with_tetrahedra:
        cubes.append((3, occ.addBox(1, 0, 0, 1, 1, 1)))
        occ.fragment(cubes, [(2, occ.addRectangle(1.25, 0, 0.5, 0.5, 1))])
    else:
        occ.translate([cubes[1]], -1, 0, 0)
        occ.fragment(cubes[:1], cubes[1:])
    occ.synchronize()

    def volume_at(x):
        for dim, tag in gmsh.model.getEntities(3):
            if abs(occ.getCenterOfMass(dim, tag)[0] - x) < 1e-5:
                return tag
        raise RuntimeError(f"no volume centred at x = {x}")

    def surfaces_where(test):
        found = []
        for dim, tag in gmsh.model.getEntities(2):
            box = gmsh.model.getBoundingBox(dim, tag)
            if test(box):
                found.append(tag)
        return found

    hexes = volume_at(0.5)
    wedges = volume_at(2.5 if with_tetrahedra else 1.5)
    tets = [volume_at(1.5)] if with_tetrahedra else []
    for volume in (hexes, wedges):
        faces = gmsh.model.getBoundary([(3, volume)], combined=False, oriented=False)
        for _, curve in gmsh.model.getBoundary(faces, combined=False, oriented=False):
            gmsh.model.mesh.setTransfiniteCurve(curve, n + 1)
        for _, surface in faces:
            gmsh.model.mesh.setTransfiniteSurface(abs(surface))
        gmsh.model.mesh.setTransfiniteVolume(volume)
    # Hexahedra: every face of the first cube in quadrangles. Wedges: the third cube's faces
    # in quadrangles but for its ends z = 0 and z = 1, which stay triangles.
    for _, surface in gmsh.model.getBoundary([(3, hexes)], combined=False):
        gmsh.model.mesh.setRecombine(2, abs(surface))
    for _, surface in gmsh.model.getBoundary([(3, wedges)], combined=False):
        box = gmsh.model.getBoundingBox(2, abs(surface))
        if abs(box[5] - box[2]) > 1e-5:  # not an end face
            gmsh.model.mesh.setRecombine(2, abs(surface))
    gmsh.model.mesh.setRecombine(3, hexes)
    gmsh.option.setNumber("Mesh.MeshSizeMax", 1.0 / n)

    gmsh.model.addPhysicalGroup(3, [hexes, wedges] + tets, 1)
    gmsh.model.setPhysicalName(3, 1, "solid")
    if with_tetrahedra:
        cracks = surfaces_where(lambda b: abs(b[2] - 0.5) < 1e-5 and abs(b[5] - 0.5) < 1e-5)
        gmsh.model.addPhysicalGroup(2, cracks, 2)
        gmsh.model.setPhysicalName(2, 2, "crack")
    end = 3 if with_tetrahedra else 2
    outlet = surfaces_where(lambda b: abs(b[0] - end) < 1e-5 and abs(b[3] - end) < 1e-5)
    gmsh.model.addPhysicalGroup(2, outlet, 3)
    gmsh.model.setPhysicalName(2, 3, "outlet")
    gmsh.model.mesh.generate(3)


def main(path):
    gmsh.initialize(["-noenv"])
    gmsh.option.setNumber("General.Terminal", 0)
    build()
    gmsh.option.setNumber("Mesh.MshFileVersion", 4.1)
    gmsh.option.setNumber("Mesh.Binary", 0)
    gmsh.write(path)
    gmsh.finalize()


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "celvane3d", "data", "sample.msh")
    main(sys.argv[1] if len(sys.argv) > 1 else default)
