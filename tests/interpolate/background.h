// A background mesh of tetrahedra and extra nodes to interpolate, in one coordinate matrix.
#ifndef CELVANE3D_TESTS_INTERPOLATE_BACKGROUND_H
#define CELVANE3D_TESTS_INTERPOLATE_BACKGROUND_H

#include <array>
#include <random>
#include <vector>

#include "celvane3d.h"
#include "support/meshes.h"

namespace qorv::support {

using point3 = std::array<double, 3>;

struct background {
  dense2D<double> pos;  // the background nodes first, then the extra points
  dense2D<unsigned> connectM, neighbors;
  dense1D<unsigned> ancestors;  // NONE_ID for the extra points
  dense1D<unsigned> extra;      // the node numbers of the extra points, in order
};

/// The tetrahedra of m (with their adjacency and ancestors) and the points appended after its
/// nodes.
inline background with_points(const mesh& m, const std::vector<point3>& points) {
  background b;
  const unsigned n0 = m.pos.cols(), n = n0 + unsigned(points.size());
  b.pos = dense2D<double>(3, n);
  for (unsigned j = 0; j < n0; ++j)
    for (unsigned i = 0; i < 3; ++i) b.pos(i, j) = m.pos(i, j);
  for (unsigned j = 0; j < points.size(); ++j)
    for (unsigned i = 0; i < 3; ++i) b.pos(i, n0 + j) = points[j][i];
  b.connectM = m.connect;
  b.neighbors = tet_neighbors(m.connect);
  b.ancestors = dense1D<unsigned>(n, NONE_ID);
  const dense1D<unsigned> own = tet_ancestors(m.connect, n0);
  for (unsigned j = 0; j < n0; ++j) b.ancestors[j] = own[j];
  b.extra = dense1D<unsigned>(unsigned(points.size()));
  for (unsigned j = 0; j < points.size(); ++j) b.extra[j] = n0 + j;
  return b;
}

/// count points drawn uniformly in the box [lo, hi]^3, from a fixed seed.
inline std::vector<point3> random_points(unsigned count, double lo, double hi, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<point3> points(count);
  for (point3& p : points)
    for (double& x : p) x = u(rng);
  return points;
}

/// A field linear in (x, y, z), different per row.
inline double linear_value(unsigned row, const double* x) {
  return (1.0 + row) + (0.5 - row) * x[0] + 2.0 * x[1] - (0.25 + row) * x[2];
}

}  // namespace qorv::support

#endif  // CELVANE3D_TESTS_INTERPOLATE_BACKGROUND_H
