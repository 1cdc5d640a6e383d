// Paths at both ends of the double range: lengths whose squares overflow (from about 1e154) or
// vanish (subnormal components) are still measured, so finite paths give their layers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "celvane3d.h"
#include "extrude/rodrigues.h"
#include "extrude/sweep.h"

using namespace qorv;

namespace {

constexpr double tiny = std::numeric_limits<double>::denorm_min();  // 2^-1074
constexpr double smallest_normal = std::numeric_limits<double>::min();

// Relative agreement, for values whose size is anywhere in the double range.
::testing::AssertionResult near_relative(double got, double expected, double tolerance) {
  if (std::fabs(got - expected) <= tolerance * std::fabs(expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got << " is not " << expected;
}

TEST(PathLength, ScaledWhereTheSquaresLeaveTheRange) {
  struct case_ {
    celvane3d::vec3 v;
    double length, tolerance;
  };
  const case_ cases[] = {
      {{0, 0, 2e154}, 2e154, 0},  // 4e308 overflows
      {{3e200, -4e200, 0}, 5e200, 1e-15},
      {{1e300, 1e300, 1e300}, std::sqrt(3.0) * 1e300, 1e-15},
      {{1.7976931348623157e308, 0, 0}, 1.7976931348623157e308, 0},
      {{3e-170, 4e-170, 0}, 5e-170, 1e-15},  // squares below the normal range
      {{0, tiny, 0}, tiny, 0},                // its square is 0
      {{3 * tiny, 4 * tiny, 0}, 5 * tiny, 0},
      {{1, 2, 2}, 3, 0},  // the ordinary range is unchanged
      {{0, 0, 0}, 0, 0},
  };
  for (const case_& c : cases)
    EXPECT_TRUE(near_relative(celvane3d::extrusion::length(c.v), c.length, c.tolerance))
        << c.v.x << " " << c.v.y << " " << c.v.z;
  EXPECT_TRUE(std::isinf(celvane3d::extrusion::length({0, -HUGE_VAL, 1})));
  EXPECT_TRUE(std::isnan(celvane3d::extrusion::length({1e300, NAN, 1})));
}

// A triangle at the origin in the plane z = 0, counterclockwise seen from +z.
dense2D<double> triangle_pos(double size) {
  return dense2D<double>(3, 3, {0, 0, 0, size, 0, 0, 0, size, 0});
}
const dense2D<unsigned> triangle(3, 1, {0, 1, 2});

TEST(PathLength, HugeTranslationsGiveTheirLayers) {
  const vector_fixed<double, 3> dirs[] = {{0, 0, 2e154}, {1e300, -1e300, 1e300}, {0, 0, 1.7e308}};
  for (const vector_fixed<double, 3>& dir : dirs) {
    dense2D<double> pos = triangle_pos(1);
    dense2D<unsigned> connectV;
    ASSERT_EQ(celvane3d::extrude_translate(pos, triangle, dir, 3u, connectV), 0);
    ASSERT_EQ(connectV.cols(), 3u) << dir[2];
    ASSERT_EQ(pos.cols(), 3u + 3 * 3);
    for (unsigned k = 1; k <= 3; ++k)
      for (unsigned v = 0; v < 3; ++v)
        for (unsigned i = 0; i < 3; ++i)
          EXPECT_TRUE(near_relative(pos(i, 3 * k + v) - pos(i, v), dir[i] * k / 3, 1e-15))
              << dir[2] << " layer " << k;
  }
}

TEST(PathLength, HugeGradedTranslationCountsItsLayers) {
  // |dir| = 3e154 in thicknesses from 1e154 to 1e154: three layers; unscaled the squared length
  // is infinite and the count NaN, read as no layer.
  dense2D<double> pos = triangle_pos(1);
  dense2D<unsigned> connectV;
  ASSERT_EQ(celvane3d::extrude_translate(pos, triangle, {0, 3e154, 0}, 1e154, 1e154, false, connectV),
            0);
  EXPECT_EQ(connectV.cols(), 3u);
  EXPECT_TRUE(near_relative(pos(1, 9), 3e154, 1e-15));
}

TEST(PathLength, HugeRadiusAndHugeAngleRotations) {
  // A node 1e300 from the centre turned a quarter turn in two layers.
  {
    dense2D<double> pos = triangle_pos(1e300);
    const dense2D<unsigned> from_far(3, 1, {1, 2, 0});  // reference node at (1e300, 0, 0)
    dense2D<unsigned> connectV;
    const double quarter = std::acos(0.0);
    ASSERT_EQ(celvane3d::extrude_rotate(pos, from_far, {0, 0, 0}, {0, 0, quarter}, 2u, connectV), 0);
    ASSERT_EQ(connectV.cols(), 2u);
    const unsigned last_copy_of_1 = 3 + 3 + 1;  // node list 0 1 2, layer 2
    EXPECT_NEAR(pos(0, last_copy_of_1) / 1e300, 0.0, 1e-15);
    EXPECT_TRUE(near_relative(pos(1, last_copy_of_1), 1e300, 1e-15));
  }
  // An angle of 1e200 radians about z: the layers stay on the circle of each node, and the
  // last one is the node turned by the whole angle.
  {
    dense2D<double> pos(3, 3, {1, 0, 0, 2, 0, 0, 1, 1, 0});
    dense2D<unsigned> connectV;
    ASSERT_EQ(celvane3d::extrude_rotate(pos, triangle, {0, 0, 0}, {0, 0, 1e200}, 3u, connectV), 0);
    ASSERT_EQ(connectV.cols(), 3u);
    ASSERT_EQ(pos.cols(), 12u);
    for (unsigned k = 1; k <= 3; ++k)
      for (unsigned v = 0; v < 3; ++v) {
        const unsigned c = 3 * k + v;
        EXPECT_NEAR(std::hypot(pos(0, c), pos(1, c)), std::hypot(pos(0, v), pos(1, v)), 1e-14);
        EXPECT_EQ(pos(2, c), 0.0);
      }
    for (unsigned v = 0; v < 3; ++v) {
      const support::point3 expected =
          support::rodrigues({pos(0, v), pos(1, v), 0}, {0, 0, 0}, {0, 0, 1}, 1e200);
      for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(pos(i, 9 + v), expected[i], 1e-14);
    }
  }
}

TEST(PathLength, HugeHelixGivesItsLayers) {
  dense2D<double> pos = triangle_pos(1);
  dense2D<unsigned> connectV;
  const double quarter = std::acos(0.0);
  ASSERT_EQ(celvane3d::extrude_spiral(pos, triangle, {0, 0, 0}, {0, 0, quarter}, {0, 0, 3e154}, 2u,
                                      connectV),
            0);
  ASSERT_EQ(connectV.cols(), 2u);
  // Node 1 = (1, 0, 0) ends at (0, 1, 3e154).
  EXPECT_NEAR(pos(0, 3 + 3 + 1), 0.0, 1e-15);
  EXPECT_NEAR(pos(1, 3 + 3 + 1), 1.0, 1e-15);
  EXPECT_TRUE(near_relative(pos(2, 3 + 3 + 1), 3e154, 1e-15));
}

TEST(PathLength, SubnormalPathsAreNotZero) {
  // Components of 2^-1074: the squares vanish, the path does not. With layers as thin as the
  // smallest normal number the path gives one layer, which ends at node + dir.
  const vector_fixed<double, 3> dir{tiny, tiny, 2 * tiny};
  dense2D<double> pos = triangle_pos(1);
  dense2D<unsigned> connectV;
  ASSERT_EQ(celvane3d::extrude_translate(pos, triangle, dir, smallest_normal, smallest_normal, false,
                                         connectV),
            0);
  ASSERT_EQ(connectV.cols(), 1u);
  ASSERT_EQ(pos.cols(), 6u);
  for (unsigned v = 0; v < 3; ++v)
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(pos(i, 3 + v), pos(i, v) + dir[i]);

  // The same for a rotation whose reference node lies a few 2^-1074 from the centre.
  dense2D<double> small(3, 3, {3 * tiny, 0, 0, 1, 0, 0, 0, 1, 0});
  dense2D<unsigned> turned;
  ASSERT_EQ(celvane3d::extrude_rotate(small, triangle, {0, 0, 0}, {0, 0, 1}, smallest_normal,
                                      smallest_normal, false, turned),
            0);
  EXPECT_EQ(turned.cols(), 1u);
}

}  // namespace
