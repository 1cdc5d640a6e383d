// Vertex solid angles: closed forms of the worked shapes, regular elements, exact factors and
// the sign under inversion.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "angle_shapes.h"
#include "celvane3d.h"
#include "support/meshes.h"

using namespace qorv;
using support::extremes_case;
using support::pi;

namespace {

// Empty fixture: its only role is to carry one extremes_case, so each listed shape runs as a named
// test of its own.
class SolidAnglesOfShapes : public ::testing::TestWithParam<extremes_case> {};

TEST_P(SolidAnglesOfShapes, MatchGeometryAndNegateUnderInversion) {
  const extremes_case& c = GetParam();
  dense1D<double> angle_min, angle_max;
  ASSERT_EQ(celvane3d::solid_angles(c.mesh.pos, c.mesh.connect, c.normalized, angle_min, angle_max),
            0);
  // The fatal size checks come before the indexing, so a result of the wrong length ends the test
  // instead of being read out of bounds.
  ASSERT_EQ(angle_min.size(), 1u);
  ASSERT_EQ(angle_max.size(), 1u);
  EXPECT_NEAR(angle_min[0], c.min, c.tol);
  EXPECT_NEAR(angle_max[0], c.max, c.tol);
  const support::mesh inverted = support::flipped(c.mesh);  // every corner turns left-handed
  ASSERT_EQ(
      celvane3d::solid_angles(inverted.pos, inverted.connect, c.normalized, angle_min, angle_max),
      0);
  // Negating every corner also swaps the extremes: corner_TH4 gives asin(1/3) = 0.3398 and pi/2,
  // its inverted copy -pi/2 and -0.3398. Hence the new minimum is compared with -c.max, not
  // -c.min.
  EXPECT_NEAR(angle_min[0], -c.max, c.tol);
  EXPECT_NEAR(angle_max[0], -c.min, c.tol);
}

const double asin_third = std::asin(1.0 / 3.0);  // the three acute corners of unit_TH4

// Tolerances follow the expected values: 1e-15 for closed forms, 1e-14 for the regular shapes, and
// 5e-8 for unit_P5, whose numbers are written to seven decimals, so half a unit of the last one.
INSTANTIATE_TEST_SUITE_P(
    Measure, SolidAnglesOfShapes,
    ::testing::Values(
        extremes_case{"cube", support::unit_cube_H8(), false, pi / 2, pi / 2, 1e-15},
        extremes_case{"cube_normalized", support::unit_cube_H8(), true, 1.0, 1.0, 1e-15},
        extremes_case{"regular_TH4_normalized", support::regular_TH4(), true, 1.0, 1.0, 1e-14},
        extremes_case{"regular_P5_normalized", support::regular_P5(), true, 1.0, 1.0, 1e-14},
        extremes_case{"regular_W6_normalized", support::regular_W6(), true, 1.0, 1.0, 1e-14},
        extremes_case{"corner_TH4", support::unit_TH4(), false, asin_third, pi / 2, 1e-15},
        extremes_case{"corner_TH4_inverted", support::flipped(support::unit_TH4()), false, -pi / 2,
                      -asin_third, 1e-15},
        extremes_case{"unit_P5_apex_and_base", support::unit_P5(), false, 0.8054317, 0.8448590,
                      5e-8},
        extremes_case{"unit_W6_right_and_half_right", support::unit_W6(), false, pi / 4, pi / 2,
                      1e-15}),
    [](const auto& info) { return std::string(info.param.name); });

// Corners whose angle is exactly 2 atan2(1, 1) pin the normalisation factors to their doubles.
TEST(SolidAngles, RightCornersTakeTheExactFactors) {
  const double right = 2.0 * std::atan2(1.0, 1.0);
  dense1D<double> angle_min, angle_max;
  const support::mesh cube = support::unit_cube_H8();
  ASSERT_EQ(celvane3d::solid_angles(cube.pos, cube.connect, true, angle_min, angle_max), 0);
  // Compared without tolerance, so the expected value must be formed the same way, as one product
  // of angle and factor; here about 1.5708 * 0.63662 = 1.
  EXPECT_EQ(angle_max[0], right * 0.6366197723675814);
  const support::mesh wedge = support::unit_W6();  // nodes 0 and 3 are right corners
  ASSERT_EQ(celvane3d::solid_angles(wedge.pos, wedge.connect, true, angle_min, angle_max), 0);
  // Only the maximum is pinned, about 1.5, since the smaller corners are not right. The dihedral
  // test expects a wedge factor ending one unit lower, so the two constants are not
  // interchangeable.
  EXPECT_EQ(angle_max[0], right * 0.9549296585513721);
}

// Coincident nodes give zero directions and a flat element gives flat corners: finite values.
TEST(SolidAngles, DegenerateCornersStayFinite) {
  // Node 0 fills two rows and node 1 is unused, so one edge has zero length.
  const support::mesh collapsed =
      support::shape({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 4, {0, 0, 2, 3});
  // Node 3 lies strictly inside the triangle of the others, as 0.3 + 0.3 < 1, so its corner opens
  // to a half-space while the other three close to zero.
  const support::mesh flat =
      support::shape({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.3, 0.3, 0}}, 4, {0, 1, 2, 3});
  const support::mesh point = support::shape({{2, 2, 2}}, 8, {0, 0, 0, 0, 0, 0, 0, 0});
  for (const support::mesh* m : {&collapsed, &flat, &point}) {
    dense1D<double> angle_min, angle_max;
    ASSERT_EQ(celvane3d::solid_angles(m->pos, m->connect, true, angle_min, angle_max), 0);
    EXPECT_TRUE(std::isfinite(angle_min[0]) && std::isfinite(angle_max[0]));
  }
}

}  // namespace
