// Rotation extrusion: copies at their angles about the axis, path measured at the reference node.
#include <gtest/gtest.h>

#include <cmath>

#include "celvane3d.h"
#include "extrude/planar_surface.h"
#include "extrude/rodrigues.h"
#include "support/expect.h"
#include "support/meshes.h"

using namespace qorv;

namespace {

// Turns surface meshes about an axis and compares the copied nodes with hand-worked coordinates or
// with rotations from support::rodrigues. The axis argument carries two things: its direction is
// the axis and its length is the angle in radians. extrude_rotate appends the copies to pos and
// fills connectV, so a test that needs its source mesh again works on a snapshot. When thicknesses
// are given, the layer count comes from the path of a single node, the first of the first element,
// and a zero path gives no layer.
constexpr double pi = 3.14159265358979323846;

support::point3 node(const dense2D<double>& pos, unsigned j) {
  return {pos(0, j), pos(1, j), pos(2, j)};
}

// A quarter turn about z maps (x, y) to (-y, x), so node 2 at (1, 1) lands on (-1, 1). Matrices
// are filled column by column: the first three columns of expected are the untouched nodes, the
// next three their copies.
TEST(ExtrudeRotate, QuarterTurnOfATriangle) {
  dense2D<double> pos(3, 3, {1, 0, 0, 2, 0, 0, 1, 1, 0});
  const dense2D<unsigned> connectS(3, 1, {0, 1, 2});
  dense2D<unsigned> connectV;
  ASSERT_EQ(celvane3d::extrude_rotate(pos, connectS, {0, 0, 0}, {0, 0, pi / 2}, 1u, connectV), 0);
  const dense2D<double> expected(3, 6, {1, 0, 0, 2, 0, 0, 1, 1, 0, 0, 1, 0, 0, 2, 0, -1, 1, 0});
  // cos(pi / 2) is about 6e-17 in double rather than 0, so the coordinates need a tolerance.
  EXPECT_TRUE(support::matrix_near(pos, expected, 1e-15 * 4));
  EXPECT_TRUE(support::matrix_equal(connectV, dense2D<unsigned>(6, 1, {0, 1, 2, 3, 4, 5})));
}

// A tilted surface turned about a skew axis: every copy is the Rodrigues rotation of its node
// by the angle of its layer, and keeps its distance to the axis.
class SkewAxis : public ::testing::Test {
 protected:
  SkewAxis() : surface(support::planar_surface(3, 2, 4, 0.4)) {
    for (unsigned j = 0; j < surface.pos.cols(); ++j) {  // tilt and move the plane off the axis
      // z must be taken from x before the next line shifts x; in the other order the plane would
      // lie 0.36 higher.
      surface.pos(2, j) = 0.3 * surface.pos(0, j) - 0.1;
      surface.pos(0, j) += 1.2;
    }
    const double norm = std::sqrt(0.3 * 0.3 + 0.5 * 0.5 + 0.8 * 0.8);
    // u is the unit direction and axis is 1.1 times it, so the tests on this fixture turn by 1.1
    // radians in total.
    u = {0.3 / norm, -0.5 / norm, 0.8 / norm};
    axis = {1.1 * u[0], 1.1 * u[1], 1.1 * u[2]};
  }

  // Checks layer k of pos against the rotation of the surface by angle.
  void expect_layer(const dense2D<double>& pos, unsigned k, double angle,
                    const support::point3& shift) const {
    // k counts from 1, because the surface itself fills the first U columns.
    const unsigned U = surface.pos.cols(), N0 = U;  // every node of the grid is used
    for (unsigned v = 0; v < U; ++v) {
      const support::point3 p = node(surface.pos, v);
      support::point3 expected = support::rodrigues(p, center_point, u, angle);
      for (unsigned i = 0; i < 3; ++i) expected[i] += shift[i];
      // Copies follow the N0 entry nodes layer by layer: with U = 12, node 3 of layer 2 would be
      // column 12 + 12 + 3 = 27.
      const support::point3 got = node(pos, N0 + (k - 1) * U + v);
      for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(got[i], expected[i], 1e-14) << k << " " << v;
      // The shift need not run along the axis, so it is taken off before measuring the distance to
      // the axis, which a pure rotation leaves unchanged whatever the angle.
      const support::point3 unshifted = {got[0] - shift[0], got[1] - shift[1], got[2] - shift[2]};
      EXPECT_NEAR(support::distance_to_line(unshifted, center_point, u),
                  support::distance_to_line(p, center_point, u), 1e-14);
    }
  }

  support::mesh surface;
  support::point3 u{};
  // The centre is held in two types, this one for the support helpers and the next for the library
  // call; the values must stay equal or the expected rotation uses another centre.
  const support::point3 center_point{0.5, 0.2, -0.1};
  const vector_fixed<double, 3> center{0.5, 0.2, -0.1};
  vector_fixed<double, 3> axis{};
};

TEST_F(SkewAxis, EqualLayersLieAtEqualAngles) {
  dense2D<double> pos = support::snapshot(surface.pos);
  dense2D<unsigned> connectV;
  ASSERT_EQ(celvane3d::extrude_rotate(pos, surface.connect, center, axis, 5u, connectV), 0);
  ASSERT_EQ(connectV.cols(), 5 * surface.connect.cols());
  ASSERT_EQ(pos.cols(), 6 * surface.pos.cols());
  for (unsigned k = 1; k <= 5; ++k) expect_layer(pos, k, 1.1 * k / 5, {0, 0, 0});
}

TEST_F(SkewAxis, GradedLayersFollowTheArcOfTheReferenceNode) {
  const double h0 = 0.05, h1 = 0.2;
  dense2D<double> pos = support::snapshot(surface.pos);
  dense2D<unsigned> connectV;
  ASSERT_EQ(celvane3d::extrude_rotate(pos, surface.connect, center, axis, h0, h1, false, connectV),
            0);
  // The arc of node connectS(0, 0) sets the count: L ln(h1 / h0) / (h1 - h0), rounded.
  const support::point3 ref = node(surface.pos, surface.connect(0, 0));
  const support::point3 d = {ref[0] - center[0], ref[1] - center[1], ref[2] - center[2]};
  // The radius is the distance from the reference node to the centre point, not to the axis line;
  // times the angle 1.1 it gives the path length.
  const double x = std::sqrt(support::dot(d, d)) * 1.1 * std::log(h1 / h0) / (h1 - h0);
  const unsigned below = unsigned(x);
  // The count switches at the geometric mean of the two neighbours: between 5 and 6 that is
  // sqrt(30) = 5.477, not 5.5.
  const unsigned n = x * x > double(below) * (below + 1) ? below + 1 : below;
  ASSERT_EQ(connectV.cols(), n * surface.connect.cols());
  const double q = h1 / h0;
  // With q = 4, a layer at k / n = 0.5 sits at (2 - 1) / 3 of the angle, since the early layers
  // are the thin ones.
  for (unsigned k = 1; k <= n; ++k)
    expect_layer(pos, k, 1.1 * (std::pow(q, double(k) / n) - 1) / (q - 1), {0, 0, 0});
}

TEST_F(SkewAxis, HelixIsTheRotationMovedByItsShareOfTheTranslation) {
  // dir is not parallel to the axis; layer 1 is turned by 0.275 and moved by (0.05, 0.1, 0.75).
  const vector_fixed<double, 3> dir{0.2, 0.4, 3.0};
  dense2D<double> pos = support::snapshot(surface.pos);
  dense2D<unsigned> connectV;
  ASSERT_EQ(celvane3d::extrude_spiral(pos, surface.connect, center, axis, dir, 4u, connectV), 0);
  ASSERT_EQ(connectV.cols(), 4 * surface.connect.cols());
  for (unsigned k = 1; k <= 4; ++k)
    expect_layer(pos, k, 1.1 * k / 4, {dir[0] * k / 4, dir[1] * k / 4, dir[2] * k / 4});

  // The translation comes last: the helix's copies are the rotation's copies plus f dir, to the
  // last bit, for the same layer fractions.
  dense2D<double> turned = support::snapshot(surface.pos);
  dense2D<unsigned> turned_V;
  ASSERT_EQ(celvane3d::extrude_rotate(turned, surface.connect, center, axis, 4u, turned_V), 0);
  EXPECT_TRUE(support::matrix_equal(connectV, turned_V));
  for (unsigned j = surface.pos.cols(); j < pos.cols(); ++j) {
    const unsigned k = (j - surface.pos.cols()) / surface.pos.cols() + 1;
    // The fractions 0.25, 0.5, 0.75 and 1 are exact in binary, so they add no rounding of their
    // own to the exact comparison below.
    const double f = k * (1.0 / 4);
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(pos(i, j), turned(i, j) + f * dir[i]) << j;
  }
}

TEST(ExtrudeRotate, TheFirstNodeOfTheFirstElementSetsTheLayerCount) {
  // Two triangles at distances 1 and 2 from the axis: the arc of one radian is 1 or 2 long.
  dense2D<double> pos(3, 6, {1, 0, 0, 1, 0, 0.1, 1, 0.1, 0, 2, 0, 0, 2, 0, 0.1, 2, 0.1, 0});
  const dense2D<unsigned> near_first(3, 2, {0, 1, 2, 3, 4, 5});
  const dense2D<unsigned> far_first(3, 2, {3, 4, 5, 0, 1, 2});
  // Swapping the two elements changes only the reference node. Both counts, 1 / 0.1 and 2 / 0.1,
  // are far from a rounding switch, so a last-bit error cannot change them.
  for (const auto& [connectS, layers] : {std::pair{near_first, 10u}, std::pair{far_first, 20u}}) {
    dense2D<double> p = support::snapshot(pos);
    dense2D<unsigned> connectV;
    ASSERT_EQ(
        celvane3d::extrude_rotate(p, connectS, {0, 0, 0}, {0, 0, 1}, 0.1, 0.1, false, connectV), 0);
    EXPECT_EQ(connectV.cols(), 2 * layers);
  }
}

TEST(ExtrudeRotate, ZeroAngleOrReferenceNodeAtTheCenterGivesNoLayer) {
  dense2D<double> pos(3, 3, {1, 0, 0, 2, 0, 0, 1, 1, 0});
  const dense2D<double> at_entry = support::snapshot(pos);
  const dense2D<unsigned> connectS(3, 1, {0, 1, 2});
  struct path {
    vector_fixed<double, 3> center, axis;
  };
  // The path is radius times angle, and each case makes one factor zero. In the second, nodes 1
  // and 2 lie off the axis and would move, yet the reference node at the centre alone decides.
  for (const path& p : {path{{0, 0, 0}, {0, 0, 0}}, path{{1, 0, 0}, {0, 0, 1}}}) {
    dense2D<unsigned> connectV;
    ASSERT_EQ(celvane3d::extrude_rotate(pos, connectS, p.center, p.axis, 0.1, 0.1, false, connectV),
              0);
    EXPECT_TRUE(support::matrix_equal(pos, at_entry));
    EXPECT_EQ(connectV.rows(), 6u);
    EXPECT_EQ(connectV.cols(), 0u);
  }
}

TEST(ExtrudeRotate, ShortFormIsTheLongFormWithTheArcSplitEvenly) {
  const support::mesh surface = support::planar_surface(2, 2, 4);
  const vector_fixed<double, 3> center{-1, 0.5, 0}, axis{0, 1.5, 0};
  const double r0 = std::sqrt(1.0 + 0.25);  // node 0 at the origin
  // Again the distance to the centre point counts, sqrt(1.25), although the origin is only 1 away
  // from the axis line. One sixth of the path r0 * 1.5 gives back six layers.
  const double h = r0 * (1.5 / 6);
  dense2D<double> pos_short = support::snapshot(surface.pos),
                  pos_long = support::snapshot(surface.pos);
  dense2D<unsigned> short_V, long_V;
  ASSERT_EQ(celvane3d::extrude_rotate(pos_short, surface.connect, center, axis, 6u, short_V), 0);
  ASSERT_EQ(celvane3d::extrude_rotate(pos_long, surface.connect, center, axis, h, h, false, long_V),
            0);
  EXPECT_EQ(short_V.cols(), 6 * surface.connect.cols());
  EXPECT_TRUE(support::matrix_equal(short_V, long_V));
  EXPECT_TRUE(support::matrix_equal(pos_short, pos_long));
}

}  // namespace
