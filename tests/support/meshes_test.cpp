// The shared test meshes and the adjacency builder, checked on their own.
#include "support/meshes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

using namespace qorv;

namespace {

// Quadratic reference: faces compared pairwise as sorted node triples.
dense2D<unsigned> brute_force_neighbors(const dense2D<unsigned>& t) {
  static constexpr unsigned opposite[4][3] = {{1, 2, 3}, {2, 0, 3}, {1, 3, 0}, {2, 1, 0}};
  auto face = [&](unsigned e, unsigned m) {
    std::array<unsigned, 3> f{t(opposite[m][0], e), t(opposite[m][1], e), t(opposite[m][2], e)};
    std::sort(f.begin(), f.end());
    return f;
  };
  dense2D<unsigned> n(4, t.cols(), NONE_ID);
  for (unsigned a = 0; a < t.cols(); ++a)
    for (unsigned m = 0; m < 4; ++m)
      for (unsigned b = 0; b < t.cols(); ++b)
        for (unsigned k = 0; k < 4 && b != a; ++k)
          if (face(a, m) == face(b, k)) n(m, a) = b;
  return n;
}

TEST(SupportMeshes, StructuredTetrahedraArePositiveAndNeighboursMatchBruteForce) {
  const support::mesh m = support::structured_TH4(3, 2, 2, 0.5);
  ASSERT_EQ(m.connect.cols(), 6u * 12u);
  double V = 0.0;
  ASSERT_EQ(celvane3d::volume(m.pos, m.connect, V), 0);
  EXPECT_NEAR(V, 1.5 * 1.0 * 1.0, 1e-13);
  const dense2D<unsigned> fast = support::tet_neighbors(m.connect);
  const dense2D<unsigned> slow = brute_force_neighbors(m.connect);
  for (unsigned e = 0; e < m.connect.cols(); ++e)
    for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(fast(k, e), slow(k, e)) << e << " " << k;
}

TEST(SupportMeshes, AncestorsAreIncidentTetrahedra) {
  const support::mesh m = support::structured_TH4(2, 2, 2);
  const dense1D<unsigned> a = support::tet_ancestors(m.connect, m.pos.cols());
  for (unsigned v = 0; v < m.pos.cols(); ++v) {
    ASSERT_NE(a[v], NONE_ID);
    const unsigned* c = m.connect.column(a[v]);
    EXPECT_TRUE(std::find(c, c + 4, v) != c + 4) << v;
  }
}

}  // namespace
