// The tetrahedron extremes are taken from the extremes of the cosines; they must be the very
// doubles of the extremes of the six angles, on shapes chosen to break that: random, nearly
// regular (cosines a few units apart), lattice (exact ties, coplanar and repeated nodes),
// slivers (cosines at the clamping bound) and sizes at the ends of the double range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "celvane3d.h"
#include "measure/angle_measure.h"
#include "measure/element_kind.h"

using namespace qorv;

namespace {

struct tetrahedra {
  std::vector<double> xyz;  // 12 per element
  void add(const double (&p)[4][3]) {
    for (const auto& node : p) xyz.insert(xyz.end(), node, node + 3);
  }
};

// The six angles, normalised when asked, and their extremes taken one value at a time.
void listed_extremes(const dense2D<double>& pos, const unsigned* column, bool normalized,
                     double& smallest, double& largest) {
  double v[celvane3d::max_angle_values];
  const unsigned n = celvane3d::dihedral_angle_values(pos, column, celvane3d::solid_kind::TH4, v);
  const double factor = celvane3d::dihedral_angle_factors().of_kind[0][0];
  bool undefined = false;
  smallest = largest = normalized ? v[0] * factor : v[0];
  for (unsigned i = 0; i < n; ++i) {
    const double x = normalized ? v[i] * factor : v[i];
    undefined |= std::isnan(x);
    if (x < smallest) smallest = x;
    if (x > largest) largest = x;
  }
  if (undefined) smallest = largest = NAN;
}

std::uint64_t bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return std::isnan(x) ? 0x7ff8000000000000ull : b;  // every NaN alike
}

void expect_same_as_listed(const tetrahedra& t, const std::string& what) {
  const unsigned k = static_cast<unsigned>(t.xyz.size() / 12);
  dense2D<double> pos(3, 4 * k);
  dense2D<unsigned> connect(4, k);
  std::memcpy(pos.data(), t.xyz.data(), t.xyz.size() * sizeof(double));
  for (unsigned j = 0; j < 4 * k; ++j) connect.data()[j] = j;
  for (const bool normalized : {false, true}) {
    dense1D<double> lo, hi;
    ASSERT_EQ(celvane3d::dihedral_angles(pos, connect, normalized, lo, hi), 0);
    unsigned differing = 0, nan = 0;
    for (unsigned e = 0; e < k; ++e) {
      double a, b;
      listed_extremes(pos, connect.column(e), normalized, a, b);
      nan += std::isnan(a);
      if (bits(a) == bits(lo[e]) && bits(b) == bits(hi[e])) continue;
      if (differing++ < 3) {
        ADD_FAILURE() << what << " element " << e << ": " << lo[e] << " " << hi[e] << " instead of "
                      << a << " " << b;
      }
    }
    EXPECT_EQ(differing, 0u) << what << (normalized ? " normalized" : "");
    if (what == "lattice") {
      EXPECT_GT(nan, 0u);  // the undefined path was taken
    }
  }
}

TEST(DihedralExtremesOfTetrahedra, RandomShapes) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  tetrahedra t;
  for (int e = 0; e < 100000; ++e) {
    double p[4][3];
    for (auto& node : p)
      for (double& x : node) x = u(rng);
    t.add(p);
  }
  expect_same_as_listed(t, "random");
}

TEST(DihedralExtremesOfTetrahedra, NearlyRegularShapes) {
  // All six cosines within a few units in the last place of 1/3: the ties are decided by acos.
  const double s = 1.0 / std::sqrt(2.0);
  const double regular[4][3] = {{1, 0, -s}, {-1, 0, -s}, {0, 1, s}, {0, -1, s}};
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int> ulps(-8, 8);
  std::uniform_real_distribution<double> scale(1e-16, 1e-9);
  tetrahedra t;
  for (int e = 0; e < 50000; ++e) {
    double p[4][3];
    const double size = e % 2 ? scale(rng) : 0.0;
    for (int i = 0; i < 4; ++i)
      for (int c = 0; c < 3; ++c) {
        double x = regular[i][c] + size * ulps(rng);
        for (int n = ulps(rng); n != 0; n += n > 0 ? -1 : 1)
          x = std::nextafter(x, n > 0 ? 2.0 : -2.0);
        p[i][c] = x;
      }
    t.add(p);
  }
  expect_same_as_listed(t, "nearly regular");
}

TEST(DihedralExtremesOfTetrahedra, LatticeShapes) {
  // Nodes on {0, 1, 2}^3: right angles, exact ties, coplanar faces, repeated nodes (NaN).
  std::mt19937_64 rng(3);
  std::uniform_int_distribution<int> coordinate(0, 2);
  tetrahedra t;
  for (int e = 0; e < 50000; ++e) {
    double p[4][3];
    for (auto& node : p)
      for (double& x : node) x = coordinate(rng);
    t.add(p);
  }
  expect_same_as_listed(t, "lattice");
}

TEST(DihedralExtremesOfTetrahedra, SliversAndExtremeSizes) {
  // Four nodes near a plane: cosines at +-1 within and beyond the clamping bound; then the
  // same shapes at sizes where the products underflow or overflow.
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-17, -4);
  const double sizes[] = {1.0, 1e-39, 1e-40, 1e-45, 1e-60, 1e-160, 1e50, 1e160};
  tetrahedra t;
  for (int e = 0; e < 40000; ++e) {
    double p[4][3];
    const double height = std::pow(10.0, exponent(rng));
    for (auto& node : p) {
      node[0] = u(rng);
      node[1] = u(rng);
      node[2] = height * u(rng);
    }
    const double size = sizes[e % 8];
    for (auto& node : p)
      for (double& x : node) x *= size;
    t.add(p);
  }
  expect_same_as_listed(t, "slivers");
}

}  // namespace
