// Edge dihedral angles: closed forms of the worked shapes, regular elements, exact factors,
// independence of the orientation, and faces of zero area.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>

#include "angle_shapes.h"
#include "celvane3d.h"
#include "support/meshes.h"

using namespace qorv;
using support::extremes_case;
using support::pi;

namespace {

class DihedralAnglesOfShapes : public ::testing::TestWithParam<extremes_case> {};

TEST_P(DihedralAnglesOfShapes, MatchGeometryInBothOrientations) {
  const extremes_case& c = GetParam();
  for (const support::mesh& m : {c.mesh, support::flipped(c.mesh)}) {
    dense1D<double> angle_min, angle_max;
    ASSERT_EQ(celvane3d::dihedral_angles(m.pos, m.connect, c.normalized, angle_min, angle_max), 0);
    ASSERT_EQ(angle_min.size(), 1u);
    ASSERT_EQ(angle_max.size(), 1u);
    EXPECT_NEAR(angle_min[0], c.min, c.tol);
    EXPECT_NEAR(angle_max[0], c.max, c.tol);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Measure, DihedralAnglesOfShapes,
    ::testing::Values(
        extremes_case{"cube", support::unit_cube_H8(), false, pi / 2, pi / 2, 1e-15},
        extremes_case{"cube_normalized", support::unit_cube_H8(), true, 1.0, 1.0, 1e-15},
        extremes_case{"regular_TH4_normalized", support::regular_TH4(), true, 1.0, 1.0, 1e-14},
        extremes_case{"regular_P5_normalized", support::regular_P5(), true, 1.0, 1.0, 1e-14},
        extremes_case{"regular_W6_normalized", support::regular_W6(), true, 1.0, 1.0, 1e-14},
        extremes_case{"corner_TH4", support::unit_TH4(), false, std::acos(1.0 / std::sqrt(3.0)),
                      pi / 2, 1e-15},
        extremes_case{"unit_P5_base_and_lateral", support::unit_P5(), false, std::atan(2.0),
                      1.7721542, 5e-8},
        extremes_case{"unit_W6", support::unit_W6(), false, pi / 4, pi / 2, 1e-15},
        extremes_case{"unit_W6_normalized", support::unit_W6(), true, 0.75, 1.5, 1e-15},
        // base edges atan 2, top edges pi - atan 2
        extremes_case{"frustum_H8", support::frustum_H8(), false, std::atan(2.0),
                      pi - std::atan(2.0), 1e-15}),
    [](const auto& info) { return std::string(info.param.name); });

// Faces at right angles have a zero dot product and an angle of exactly acos(0), which pins
// the factors to their doubles; the wedge's joining factor is one unit below the one of its
// solid angles.
TEST(DihedralAngles, RightAnglesTakeTheExactFactors) {
  const double right = std::acos(0.0);
  dense1D<double> angle_min, angle_max;
  const support::mesh cube = support::unit_cube_H8();
  ASSERT_EQ(celvane3d::dihedral_angles(cube.pos, cube.connect, true, angle_min, angle_max), 0);
  EXPECT_EQ(angle_max[0], right * 0.6366197723675814);
  const support::mesh wedge = support::unit_W6();  // the joining edge at node 0 is right
  ASSERT_EQ(celvane3d::dihedral_angles(wedge.pos, wedge.connect, true, angle_min, angle_max), 0);
  EXPECT_EQ(angle_max[0], right * 0.954929658551372);
}

// A face of zero area has no normal: the element is NaN in both outputs whatever the order of
// its nodes (so whatever the position of the undefined values in its list), while its solid
// angles stay finite.
TEST(DihedralAngles, ZeroAreaFaceMakesTheElementNaNInBothOutputs) {
  std::array<unsigned, 4> order = {0, 1, 2, 3};
  const std::array<unsigned, 4> collapsed = {0, 0, 2, 3};  // nodes 0 and 1 coincide
  do {
    support::mesh m = support::combined({support::unit_TH4(), support::unit_TH4()});
    for (unsigned r = 0; r < 4; ++r) m.connect(r, 1) = 4 + collapsed[order[r]];
    dense1D<double> angle_min, angle_max;
    ASSERT_EQ(celvane3d::dihedral_angles(m.pos, m.connect, false, angle_min, angle_max), 0);
    EXPECT_NEAR(angle_max[0], pi / 2, 1e-15);
    EXPECT_TRUE(std::isnan(angle_min[1]) && std::isnan(angle_max[1]));
    ASSERT_EQ(celvane3d::solid_angles(m.pos, m.connect, false, angle_min, angle_max), 0);
    EXPECT_TRUE(std::isfinite(angle_min[1]) && std::isfinite(angle_max[1]));
  } while (std::next_permutation(order.begin(), order.end()));

  // A hexahedron with the edge 2-3 collapsed onto 6-7 keeps the face 3 2 6 7 as a segment.
  support::mesh hexahedron = support::unit_cube_H8();
  hexahedron.connect(3, 0) = 2;
  hexahedron.connect(7, 0) = 6;
  dense1D<double> angle_min, angle_max;
  ASSERT_EQ(
      celvane3d::dihedral_angles(hexahedron.pos, hexahedron.connect, true, angle_min, angle_max),
      0);
  EXPECT_TRUE(std::isnan(angle_min[0]) && std::isnan(angle_max[0]));
}

// Coplanar faces of non-zero area are 0 or pi apart, even when rounding carries their cosine
// just past 1 in magnitude.
TEST(DihedralAngles, FlatTetrahedraGiveZeroOrPi) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
  support::mesh m = support::random_TH4(300, 11);
  for (unsigned j = 0; j < m.pos.cols(); ++j) {  // onto a tilted plane through the origin
    const double u = coordinate(random), v = coordinate(random);
    m.pos(0, j) = u;
    m.pos(1, j) = v;
    m.pos(2, j) = 0.3 * u - 0.7 * v;
  }
  dense1D<double> angle_min, angle_max;
  ASSERT_EQ(celvane3d::dihedral_angles(m.pos, m.connect, false, angle_min, angle_max), 0);
  for (unsigned e = 0; e < m.connect.cols(); ++e) {
    ASSERT_FALSE(std::isnan(angle_min[e]) || std::isnan(angle_max[e])) << e;
    EXPECT_NEAR(angle_min[e], 0.0, 1e-6) << e;
    EXPECT_NEAR(angle_max[e], pi, 1e-6) << e;
  }
}

// Faces so small that the squared areas underflow give no cosine at all: the element is
// reported undefined rather than flattened to 0 or pi by a clamp.
TEST(DihedralAngles, ElementsBeyondTheDoubleRangeAreReportedUndefined) {
  support::mesh tiny = support::regular_TH4();
  for (unsigned j = 0; j < 4; ++j)
    for (unsigned i = 0; i < 3; ++i) tiny.pos(i, j) *= 1e-45;
  dense1D<double> angle_min, angle_max;
  ASSERT_EQ(celvane3d::dihedral_angles(tiny.pos, tiny.connect, false, angle_min, angle_max), 0);
  EXPECT_TRUE(std::isnan(angle_min[0]) && std::isnan(angle_max[0]));
}

}  // namespace
