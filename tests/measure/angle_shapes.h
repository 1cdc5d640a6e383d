// Regular elements and random tetrahedra for the angle measures.
#ifndef CELVANE3D_TESTS_MEASURE_ANGLE_SHAPES_H
#define CELVANE3D_TESTS_MEASURE_ANGLE_SHAPES_H

#include <array>
#include <cmath>
#include <ostream>
#include <random>
#include <vector>

#include "support/meshes.h"

namespace qorv::support {

constexpr double pi = 3.141592653589793;

/// A shape with the extremes one angle measure must report for it, within tol.
struct extremes_case {
  const char* name;
  qorv::support::mesh mesh;
  bool normalized;
  double min, max, tol;
};

inline void PrintTo(const extremes_case& c, std::ostream* os) { *os << c.name; }

inline mesh shape(const std::vector<std::array<double, 3>>& points, unsigned rows,
                  const std::vector<unsigned>& entries) {
  mesh m;
  m.pos = dense2D<double>(3, static_cast<unsigned>(points.size()));
  for (unsigned j = 0; j < points.size(); ++j)
    for (unsigned i = 0; i < 3; ++i) m.pos(i, j) = points[j][i];
  m.connect = dense2D<unsigned>(rows, static_cast<unsigned>(entries.size() / rows));
  for (unsigned k = 0; k < entries.size(); ++k) m.connect.data()[k] = entries[k];
  return m;
}

/// Positive regular tetrahedron of edge 2 sqrt(2).
inline mesh regular_TH4() {
  return shape({{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}}, 4, {0, 1, 2, 3});
}
/// Square pyramid with all eight edges of length 2.
inline mesh regular_P5() {
  return shape({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {0, 0, std::sqrt(2.0)}}, 5,
               {0, 1, 2, 3, 4});
}
/// Right prism on an equilateral triangle of side 1, height 1.
inline mesh regular_W6() {
  const double h = std::sqrt(3.0) / 2;
  return shape({{0, 0, 0}, {1, 0, 0}, {0.5, h, 0}, {0, 0, 1}, {1, 0, 1}, {0.5, h, 1}}, 6,
               {0, 1, 2, 3, 4, 5});
}

/// det(x0 - x3, x1 - x3, x2 - x3) of tetrahedron column j: six times its signed volume.
inline double six_volume_TH4(const mesh& m, unsigned j) {
  double d[3][3];
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned i = 0; i < 3; ++i)
      d[r][i] = m.pos(i, m.connect(r, j)) - m.pos(i, m.connect(3, j));
  return d[0][0] * (d[1][1] * d[2][2] - d[1][2] * d[2][1]) -
         d[0][1] * (d[1][0] * d[2][2] - d[1][2] * d[2][0]) +
         d[0][2] * (d[1][0] * d[2][1] - d[1][1] * d[2][0]);
}

/// n positive tetrahedra with random vertices in the unit cube, none flatter than a sixth of
/// a percent of the cube, four nodes of their own each.
inline mesh random_TH4(unsigned n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> coordinate(0.0, 1.0);
  mesh m;
  m.pos = dense2D<double>(3, 4 * n);
  m.connect = dense2D<unsigned>(4, n);
  for (unsigned j = 0; j < n; ++j) {
    for (unsigned r = 0; r < 4; ++r) m.connect(r, j) = 4 * j + r;
    do {
      for (unsigned r = 0; r < 4; ++r)
        for (unsigned i = 0; i < 3; ++i) m.pos(i, 4 * j + r) = coordinate(random);
    } while (std::fabs(six_volume_TH4(m, j)) < 1e-2);
    if (six_volume_TH4(m, j) < 0) std::swap(m.connect(0, j), m.connect(1, j));
  }
  return m;
}

}  // namespace qorv::support

#endif  // CELVANE3D_TESTS_MEASURE_ANGLE_SHAPES_H
