// Geometric and topological checks of converted meshes, shared by the conversion tests.
#ifndef CELVANE3D_TESTS_CONVERT_CONVERSION_CHECKS_H
#define CELVANE3D_TESTS_CONVERT_CONVERSION_CHECKS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <vector>

#include "celvane3d.h"
#include "frame/reference_elements.h"

namespace qorv::support {

struct point {
  double x, y, z;
};

inline point at(const dense2D<double>& pos, unsigned n) {
  return {pos(0, n), pos(1, n), pos(2, n)};
}

/// Weighted sum of the points of nodes, the weights summing to 1.
inline point blend(const dense2D<double>& pos, const std::vector<unsigned>& nodes,
                   const std::vector<double>& weights) {
  point p{0, 0, 0};
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const point q = at(pos, nodes[i]);
    p.x += weights[i] * q.x;
    p.y += weights[i] * q.y;
    p.z += weights[i] * q.z;
  }
  return p;
}

inline ::testing::AssertionResult node_at(const dense2D<double>& pos, unsigned n, point p,
                                          double tol = 1e-12) {
  if (n >= pos.cols()) return ::testing::AssertionFailure() << "node " << n << " out of range";
  const point q = at(pos, n);
  if (std::fabs(q.x - p.x) <= tol && std::fabs(q.y - p.y) <= tol && std::fabs(q.z - p.z) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "node " << n << " at (" << q.x << ", " << q.y << ", " << q.z << "), expected (" << p.x
         << ", " << p.y << ", " << p.z << ")";
}

struct counts {
  unsigned e, q, t, h, w, p, r;
};

/// Distinct edges, triangles and quadrangles of a set of elements, by sorted vertex lists
/// (the quadrangles of a conforming mesh are told apart by their vertex sets).
struct entity_sets {
  std::set<std::array<unsigned, 2>> edges;
  std::set<std::array<unsigned, 3>> tris;
  std::set<std::array<unsigned, 4>> quads;

  template <class Ref>
  void add(const dense2D<unsigned>& connect) {
    for (unsigned j = 0; j < connect.cols(); ++j) {
      const unsigned* c = connect.column(j);
      for (unsigned k = 0; k < Ref::n_edges; ++k) {
        std::array<unsigned, 2> e{c[Ref::edges[k][0]], c[Ref::edges[k][1]]};
        std::sort(e.begin(), e.end());
        edges.insert(e);
      }
      for (unsigned k = 0; k < Ref::n_faces; ++k) {
        const auto f = celvane3d::face_nodes<Ref>(c, k);
        if (celvane3d::face_size<Ref>(k) == 3) {
          std::array<unsigned, 3> s{f[0], f[1], f[2]};
          std::sort(s.begin(), s.end());
          tris.insert(s);
        } else {
          std::array<unsigned, 4> s{f[0], f[1], f[2], f[3]};
          std::sort(s.begin(), s.end());
          quads.insert(s);
        }
      }
    }
  }
};

/// Checks every created edge and face node of a converted connectivity against where it
/// belongs in the element's own orientation: edge node j of (A, B) at A + (j + 1)/(e + 1)
/// (B - A); a triangle's node at its centroid, or row r at 2/3 on the element's face node r and
/// 1/6 on the others; a quadrangle's single node at the mean of its corners, a grid's nodes on
/// the bilinear grid points (in some order).
template <class Ref>
void expect_entity_nodes_placed(const dense2D<double>& pos, const dense2D<unsigned>& connect,
                                const counts& c) {
  for (unsigned j = 0; j < connect.cols(); ++j) {
    const unsigned* col = connect.column(j);
    unsigned row = Ref::n_nodes;
    for (unsigned k = 0; k < Ref::n_edges; ++k)
      for (unsigned i = 0; i < c.e; ++i, ++row) {
        const double s = double(i + 1) / (c.e + 1);
        EXPECT_TRUE(node_at(pos, col[row],
                            blend(pos, {col[Ref::edges[k][0]], col[Ref::edges[k][1]]}, {1 - s, s})))
            << "element " << j << " edge " << k << " node " << i;
      }
    for (unsigned k = 0; k < Ref::n_faces; ++k) {
      const auto f = celvane3d::face_nodes<Ref>(col, k);
      if (celvane3d::face_size<Ref>(k) == 3) {
        for (unsigned r = 0; r < c.t; ++r, ++row) {
          const point expected =
              c.t == 1
                  ? blend(pos, {f[0], f[1], f[2]}, {1.0 / 3, 1.0 / 3, 1.0 / 3})
                  : blend(pos, {f[r], f[(r + 1) % 3], f[(r + 2) % 3]}, {2.0 / 3, 1.0 / 6, 1.0 / 6});
          EXPECT_TRUE(node_at(pos, col[row], expected))
              << "element " << j << " face " << k << " row " << r;
        }
      } else if (c.q > 0) {
        const unsigned k_grid = unsigned(std::lround(std::sqrt(double(c.q))));
        std::vector<bool> matched(c.q, false);
        for (unsigned r = 0; r < c.q; ++r) {
          bool found = false;
          for (unsigned b = 0; b < k_grid && !found; ++b)
            for (unsigned i = 0; i < k_grid && !found; ++i) {
              const double u = -1 + 2.0 * (i + 1) / (k_grid + 1),
                           v = -1 + 2.0 * (b + 1) / (k_grid + 1);
              std::vector<double> w(4);
              for (unsigned n = 0; n < 4; ++n) w[n] = celvane3d::quadrangle_weight(n, u, v);
              if (!matched[b * k_grid + i] &&
                  node_at(pos, col[row + r], blend(pos, {f[0], f[1], f[2], f[3]}, w))) {
                matched[b * k_grid + i] = true;
                found = true;
              }
            }
          EXPECT_TRUE(found) << "element " << j << " face " << k << " row " << r;
        }
        row += c.q;
      }
    }
  }
}

/// No two nodes of pos lie within tol of each other: a created node never doubles another.
/// Quadratic in the nodes: for the small meshes of the tests.
inline void expect_no_duplicate_points(const dense2D<double>& pos, double tol = 1e-9) {
  for (unsigned a = 0; a < pos.cols(); ++a)
    for (unsigned b = a + 1; b < pos.cols(); ++b) {
      const bool same = std::fabs(pos(0, a) - pos(0, b)) <= tol &&
                        std::fabs(pos(1, a) - pos(1, b)) <= tol &&
                        std::fabs(pos(2, a) - pos(2, b)) <= tol;
      EXPECT_FALSE(same) << "nodes " << a << " and " << b;
    }
}

}  // namespace qorv::support

#endif  // CELVANE3D_TESTS_CONVERT_CONVERSION_CHECKS_H
