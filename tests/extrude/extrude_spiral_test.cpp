// Spiral extrusion: path measured along the translation, a pos of two rows, zero translation.
#include <gtest/gtest.h>

#include <cmath>

#include "celvane3d.h"
#include "support/expect.h"

using namespace qorv;

namespace {

// Sweeps a surface along dir while it turns about an axis, and checks that only the length of dir
// decides the number of layers. The remaining tests fix the shapes of the results: pos ends with
// three rows even if it came with two, and unused rows or kept columns of connectV hold NONE_ID.
constexpr unsigned X = NONE_ID;

TEST(ExtrudeSpiral, TheTurnDoesNotLengthenThePath) {
  dense2D<double> pos(3, 4, {1, 0, 0, 2, 0, 0, 2, 1, 0, 1, 1, 0});
  const dense2D<unsigned> connectS(4, 1, {0, 1, 2, 3});
  dense2D<unsigned> connectV;
  // |dir| = 1 in layers of 0.25: four layers whatever the angle.
  ASSERT_EQ(celvane3d::extrude_spiral(pos, connectS, {0, 0, 0}, {0, 0, 3}, {0, 0, 1}, 0.25, 0.25,
                                      false, connectV),
            0);
  // Node 0 at radius 1 travels sqrt(1 + 9) = 3.16 along its helix, which would give 13 layers if
  // the turn were counted.
  EXPECT_EQ(connectV.cols(), 4u);
  EXPECT_EQ(pos.cols(), 4u + 4 * 4);
  double V = 0.0;  // a helical sweep about an axis off the surface keeps positive elements
  ASSERT_EQ(celvane3d::volume(pos, connectV, V), 0);
  EXPECT_GT(V, 0.0);
}

TEST(ExtrudeSpiral, TwoRowCoordinatesGainAZeroRow) {
  dense2D<double> flat(2, 3, {1, 0, 2, 0, 1, 1});
  dense2D<double> full(3, 3, {1, 0, 0, 2, 0, 0, 1, 1, 0});
  const dense2D<unsigned> connectS(4, 1, {0, 1, 2, X});
  dense2D<unsigned> flat_V, full_V;
  // The tilted axis gives the copies differing z values, so the added row must take part in the
  // rotation.
  const vector_fixed<double, 3> center{0, 0, 0}, axis{0.2, 0.1, 1.0}, dir{0, 0, 2};
  ASSERT_EQ(celvane3d::extrude_spiral(flat, connectS, center, axis, dir, 3u, flat_V), 0);
  ASSERT_EQ(celvane3d::extrude_spiral(full, connectS, center, axis, dir, 3u, full_V), 0);
  EXPECT_TRUE(support::matrix_equal(flat, full));
  EXPECT_TRUE(support::matrix_equal(flat_V, full_V));
  ASSERT_EQ(flat_V.rows(), 8u);
  // A wedge fills rows 0 to 5 of the eight, in the last layer as in the first.
  EXPECT_EQ(flat_V(6, 0), X);
  EXPECT_EQ(flat_V(7, 2), X);
}

TEST(ExtrudeSpiral, ZeroTranslationGivesNoLayer) {
  dense2D<double> pos(3, 3, {1, 0, 0, 2, 0, 0, 1, 1, 0});
  const dense2D<double> at_entry = support::snapshot(pos);
  const dense2D<unsigned> connectS(3, 1, {0, 1, 2});
  // Three columns without rows: they must come back as six-row columns of NONE_ID, even though no
  // layer is added.
  dense2D<unsigned> connectV(0, 3);
  ASSERT_EQ(celvane3d::extrude_spiral(pos, connectS, {0, 0, 0}, {0, 0, 1}, {0, 0, 0}, 0.1, 0.3,
                                      true, connectV),
            0);
  EXPECT_TRUE(support::matrix_equal(pos, at_entry));
  EXPECT_TRUE(support::matrix_equal(connectV, dense2D<unsigned>(6, 3, X)));
}

}  // namespace
