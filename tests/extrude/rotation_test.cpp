// Rotation matrix of a rotation vector against the Rodrigues formula, on both branches.
#include "extrude/rotation.h"

#include <gtest/gtest.h>

#include <cmath>

#include "extrude/rodrigues.h"

using namespace qorv;
using celvane3d::extrusion::matrix3;
using celvane3d::extrusion::rotation_matrix;

namespace {

// Each component of the result is a row of R times v, so v is a column vector. A matrix built for
// row vectors, the transpose, would turn points the other way and fail every comparison below that
// has a visible angle.
support::point3 apply(const matrix3& R, const support::point3& v) {
  support::point3 r{};
  for (unsigned i = 0; i < 3; ++i) r[i] = R(i, 0) * v[0] + R(i, 1) * v[1] + R(i, 2) * v[2];
  return r;
}

TEST(RotationMatrix, MatchesRodriguesOnBothSidesOfTheSeriesThreshold) {
  // The squares sum to 0.98, not 1, so the direction is divided by its norm: rodrigues needs a
  // unit axis, and angle * u must have length angle.
  const support::point3 direction = {0.3, -0.5, 0.8};
  const double norm = std::sqrt(support::dot(direction, direction));
  const support::point3 u = {direction[0] / norm, direction[1] / norm, direction[2] / norm};
  const support::point3 origin = {0.0, 0.0, 0.0};
  // 0.0999999, 0.1 and 0.1000001 bracket the change of branch, so a jump between the two formulas
  // there would show.
  for (double angle : {0.0, 1e-6, 0.05, 0.0999999, 0.1, 0.1000001, 1.1, 3.0, 6.0}) {
    const matrix3 R = rotation_matrix({angle * u[0], angle * u[1], angle * u[2]});
    for (const support::point3& v : {support::point3{1, 0, 0}, support::point3{0.2, 1.5, -0.7}}) {
      const support::point3 expected = support::rodrigues(v, origin, u, angle);
      const support::point3 got = apply(R, v);
      for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(got[i], expected[i], 1e-15 * 4) << angle;
    }
  }
}

TEST(RotationMatrix, ZeroVectorIsTheIdentityAndSmallAnglesStayOrthonormal) {
  const matrix3 I = rotation_matrix({0.0, 0.0, 0.0});
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) EXPECT_EQ(I(i, j), i == j ? 1.0 : 0.0);
  // The vector has length sqrt(0.0078), about 0.088, which is under 0.1.
  const matrix3 R = rotation_matrix({0.02, -0.05, 0.07});  // series branch
  for (unsigned a = 0; a < 3; ++a)
    for (unsigned b = 0; b < 3; ++b) {
      // The product of columns a and b of R, which is entry (a, b) of R^T R.
      const double g = R(0, a) * R(0, b) + R(1, a) * R(1, b) + R(2, a) * R(2, b);
      EXPECT_NEAR(g, a == b ? 1.0 : 0.0, 1e-15 * 2);
    }
}

TEST(RotationMatrix, FivePercentOfARadianAboutZ) {
  // The x axis turns to (cos 0.05, sin 0.05, 0). The positive y component fixes the sense of
  // rotation as counterclockwise seen from +z.
  const support::point3 p = apply(rotation_matrix({0.0, 0.0, 0.05}), {1.0, 0.0, 0.0});
  EXPECT_NEAR(p[0], 0.99875026039, 1e-11);
  EXPECT_NEAR(p[1], 0.04997916927, 1e-11);
  EXPECT_EQ(p[2], 0.0);
}

}  // namespace
