// Planar surfaces of quadrangles and triangles for the extrusion tests and benchmarks.
#ifndef CELVANE3D_TESTS_EXTRUDE_PLANAR_SURFACE_H
#define CELVANE3D_TESTS_EXTRUDE_PLANAR_SURFACE_H

#include "support/meshes.h"

namespace qorv::support {

/// nx x ny cells of side h in the plane z = 0, nodes (i h, j h, 0) numbered i + j (nx + 1),
/// every face counterclockwise seen from +z. rows 4: cells with i + j odd are cut into two
/// triangles (NONE_ID in row 3), the others stay quadrangles; rows 3: every cell is cut.
/// Area nx ny h^2.
inline mesh planar_surface(unsigned nx, unsigned ny, unsigned rows, double h = 1.0) {
  mesh m;
  m.pos.resize(3, (nx + 1) * (ny + 1), 0.0);
  for (unsigned j = 0; j <= ny; ++j)
    for (unsigned i = 0; i <= nx; ++i) {
      m.pos(0, i + j * (nx + 1)) = i * h;
      m.pos(1, i + j * (nx + 1)) = j * h;
    }
  unsigned quads = 0;
  for (unsigned j = 0; j < ny; ++j)
    for (unsigned i = 0; i < nx; ++i) quads += rows == 4 && (i + j) % 2 == 0;
  m.connect.resize(rows, quads + 2 * (nx * ny - quads), NONE_ID);
  unsigned e = 0;
  for (unsigned j = 0; j < ny; ++j)
    for (unsigned i = 0; i < nx; ++i) {
      const unsigned a = i + j * (nx + 1), b = a + 1, c = b + nx + 1, d = a + nx + 1;
      if (rows == 4 && (i + j) % 2 == 0) {
        const unsigned q[4] = {a, b, c, d};
        for (unsigned r = 0; r < 4; ++r) m.connect(r, e) = q[r];
        ++e;
        continue;
      }
      const unsigned t[2][3] = {{a, b, c}, {a, c, d}};
      for (const auto& tri : t) {
        for (unsigned r = 0; r < 3; ++r) m.connect(r, e) = tri[r];
        ++e;
      }
    }
  return m;
}

}  // namespace qorv::support

#endif  // CELVANE3D_TESTS_EXTRUDE_PLANAR_SURFACE_H
