// Metric and size interpolation: the laws at located nodes, keep_valid, checks in order.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "background.h"
#include "celvane3d.h"
#include "support/expect.h"
#include "support/meshes.h"

using namespace qorv;
using support::background;

namespace {

// Sizes and metric entries used as sources here never equal this marker, so finding it after a
// call means the node was not written.
constexpr double untouched = -5.0;
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// A size linear in the position, positive over the meshes used here.
double linear_size(const double* x) { return 1.0 + 0.1 * x[0] + 0.2 * x[1] + 0.05 * x[2]; }

// Writes one node's metric: a column holds the six entries of a symmetric 3 by 3 matrix, with the
// diagonal at positions 0, 2 and 5.
void set_column(dense2D<double>& metrics, unsigned j, const std::array<double, 6>& m) {
  for (unsigned i = 0; i < 6; ++i) metrics(i, j) = m[i];
}

// Metric that prescribes the same size h in all directions: 1/h^2 on the diagonal, zero elsewhere.
// For h = 2 the diagonal entries are 0.25. h must not be 0.
std::array<double, 6> isotropic(double h) {
  const double d = 1.0 / (h * h);
  return {d, 0.0, d, 0.0, 0.0, d};
}

// Background nodes carry the metric of their linear size, extra nodes the marker value.
dense2D<double> size_metrics(const background& b) {
  // The fill covers all columns first; the loop then overwrites those whose ancestor is not
  // NONE_ID. Extra points are recognised by that entry alone, so ancestors must still be intact
  // when this runs.
  dense2D<double> metrics(6, b.pos.cols(), untouched);
  for (unsigned j = 0; j < b.pos.cols(); ++j)
    if (b.ancestors[j] != NONE_ID) set_column(metrics, j, isotropic(linear_size(b.pos.column(j))));
  return metrics;
}

// Vector counterpart of size_metrics, with the same rule for telling the two kinds of node apart.
// Tests that use both can expect matching results from the two forms.
dense1D<double> sizes(const background& b) {
  dense1D<double> s(b.pos.cols(), untouched);
  for (unsigned j = 0; j < b.pos.cols(); ++j)
    if (b.ancestors[j] != NONE_ID) s[j] = linear_size(b.pos.column(j));
  return s;
}

// Three cells of 0.5 give a cube of side 1.5. Drawing from 0.001 to 1.499 keeps the points
// strictly inside, so each one can be located without relying on a tolerance.
background cube_with_random_points(unsigned count) {
  return support::with_points(support::structured_TH4(3, 3, 3, 0.5),
                              support::random_points(count, 0.001, 1.499));
}

// The expected metric is rebuilt from the interpolated size, so blending the matrix entries
// directly would fail. Halfway between sizes 1 and 2 the size is 1.5 and the diagonal entry
// 1/2.25, about 0.444, while the mean of 1 and 0.25 is 0.625.
TEST(InterpolateMetrics, IdentityMultiplesGiveTheLinearInterpolationOfSizes) {
  const background b = cube_with_random_points(150);
  dense2D<double> metrics = size_metrics(b);
  dense1D<double> s = sizes(b);
  ASSERT_EQ(celvane3d::interpolate_metrics(b.pos, b.connectM, b.neighbors, b.ancestors, metrics,
                                           b.extra, false),
            0);
  ASSERT_EQ(celvane3d::interpolate_metrics(b.pos, b.connectM, b.neighbors, b.ancestors, s, b.extra,
                                           false),
            0);
  for (unsigned k = 0; k < b.extra.size(); ++k) {
    const unsigned h = b.extra[k];
    const double expected = linear_size(b.pos.column(h));
    EXPECT_NEAR(s[h], expected, 1e-13);
    const std::array<double, 6> m = isotropic(expected);
    for (unsigned i = 0; i < 6; ++i) EXPECT_NEAR(metrics(i, h), m[i], 1e-12) << h << " " << i;
  }
}

TEST(InterpolateMetrics, OneMetricEverywhereIsReproduced) {
  const background b = cube_with_random_points(40);
  // Each diagonal entry exceeds the sum of the magnitudes beside it in its row, so the matrix is
  // positive definite. Its off-diagonal entries are nonzero, which also exercises the parts that
  // isotropic metrics leave at zero.
  const std::array<double, 6> M = {4.0, 0.5, 2.0, -0.3, 0.2, 1.0};
  dense2D<double> metrics(6, b.pos.cols(), untouched);
  for (unsigned j = 0; j < b.pos.cols(); ++j)
    if (b.ancestors[j] != NONE_ID) set_column(metrics, j, M);
  // This overload takes no node list, so the extra points have to be picked up by the call itself.
  ASSERT_EQ(
      celvane3d::interpolate_metrics(b.pos, b.connectM, b.neighbors, b.ancestors, metrics, false),
      0);
  for (unsigned k = 0; k < b.extra.size(); ++k)
    for (unsigned i = 0; i < 6; ++i) EXPECT_NEAR(metrics(i, b.extra[k]), M[i], 1e-12);
}

TEST(InterpolateMetrics, SizesAtTheCentroidAndResultsOutsideTheWindow) {
  // Unit tetrahedron with sizes 1, 2, 3, 4: 2.5 at the centroid. Negative vertex sizes can
  // give a result at or below 0, which leaves the node alone.
  const background b = support::with_points(support::unit_TH4(), {{0.25, 0.25, 0.25}});
  dense1D<double> s{1.0, 2.0, 3.0, 4.0, untouched};
  ASSERT_EQ(celvane3d::interpolate_metrics(b.pos, b.connectM, b.neighbors, b.ancestors, s, b.extra,
                                           false),
            0);
  EXPECT_NEAR(s[4], 2.5, 1e-15);
  // All four weights are 1/4, so the sum is -0.25 - 0.5 + 0.25 + 0.5 = 0. Zero itself is refused
  // as a size, yet the call still returns 0 because an unwritten node is not an error.
  dense1D<double> negative{-1.0, -2.0, 1.0, 2.0, untouched};  // 0 at the centroid
  ASSERT_EQ(celvane3d::interpolate_metrics(b.pos, b.connectM, b.neighbors, b.ancestors, negative,
                                           b.extra, false),
            0);
  EXPECT_EQ(negative[4], untouched);
}

TEST(InterpolateMetrics, KeepValidKeepsValidPrescriptionsAndReplacesTheOthers) {
  const background b = support::with_points(
      support::structured_TH4(1, 1, 1),
      {{0.3, 0.4, 0.5}, {0.6, 0.2, 0.1}, {0.5, 0.5, 0.5}, {0.2, 0.7, 0.3}, {0.4, 0.4, 0.6}});
  // A single cube has eight corners, so columns 8 to 12 are the five points above, in that order.
  const unsigned n0 = 8;
  // Anisotropic: positive definite kept; zero, indefinite and NaN metrics replaced.
  dense2D<double> metrics = size_metrics(b);
  // The upper block with 3 and 2 on the diagonal and 1 beside it has determinant 5, and the last
  // diagonal entry is 1, so this is positive definite. It is not isotropic, so replacing it would
  // show.
  const std::array<double, 6> kept = {3.0, 1.0, 2.0, 0.0, 0.0, 1.0};
  set_column(metrics, n0 + 0, kept);
  set_column(metrics, n0 + 1, {0, 0, 0, 0, 0, 0});
  set_column(metrics, n0 + 2, {1.0, 0.0, -1.0, 0.0, 0.0, 1.0});
  set_column(metrics, n0 + 3, {nan, 0.0, 1.0, 0.0, 0.0, 1.0});
  // An infinite entry makes the metric invalid as well, even though the other five are finite.
  set_column(metrics, n0 + 4, {inf, 0.0, 1.0, 0.0, 0.0, 1.0});
  // Taken before the first call, which changes metrics in place. It must be a separate copy, as
  // plain copies of these containers share their storage, and the second run has to start from the
  // same prescriptions.
  dense2D<double> overwritten = support::snapshot(metrics);
  ASSERT_EQ(celvane3d::interpolate_metrics(b.pos, b.connectM, b.neighbors, b.ancestors, metrics,
                                           b.extra, true),
            0);
  ASSERT_EQ(celvane3d::interpolate_metrics(b.pos, b.connectM, b.neighbors, b.ancestors, overwritten,
                                           b.extra, false),
            0);
  // Exact comparison: a kept metric must not be recomputed, not even to within rounding.
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(metrics(i, n0), kept[i]);
  for (unsigned k = 0; k < 5; ++k) {
    const std::array<double, 6> m = isotropic(linear_size(b.pos.column(n0 + k)));
    for (unsigned i = 0; i < 6; ++i) {
      // Point 0 holds the kept metric in the first result, so the interpolated value is expected
      // there only in the run with keep_valid false.
      if (k > 0) {
        EXPECT_NEAR(metrics(i, n0 + k), m[i], 1e-12) << k;
      }
      EXPECT_NEAR(overwritten(i, n0 + k), m[i], 1e-12) << k;
    }
  }
  // Isotropic: a positive finite size kept; 0, negative, infinite and NaN replaced.
  dense1D<double> s = sizes(b);
  // Only 0.7 is a usable size. The other four each fail in a different way and must give way to
  // the interpolated size.
  const double given[5] = {0.7, 0.0, -1.0, inf, nan};
  for (unsigned k = 0; k < 5; ++k) s[n0 + k] = given[k];
  ASSERT_EQ(
      celvane3d::interpolate_metrics(b.pos, b.connectM, b.neighbors, b.ancestors, s, b.extra, true),
      0);
  EXPECT_EQ(s[n0], 0.7);
  for (unsigned k = 1; k < 5; ++k) EXPECT_NEAR(s[n0 + k], linear_size(b.pos.column(n0 + k)), 1e-13);
}

TEST(InterpolateMetrics, InvalidVertexMetricsLeaveTheNodeUnlessItSitsOnThatVertex) {
  const background b =
      support::with_points(support::unit_TH4(), {{0.2, 0.3, 0.1}, {0.0, 1.0, 0.0}});
  dense2D<double> metrics(6, 6, untouched);
  for (unsigned j = 0; j < 4; ++j) set_column(metrics, j, isotropic(1.0 + j));
  // The block with 1 on the diagonal and 2 beside it has determinant 1 - 4 = -3, so one eigenvalue
  // is negative and the matrix is no metric.
  const std::array<double, 6> indefinite = {1.0, 2.0, 1.0, 0.0, 0.0, 1.0};
  set_column(metrics, 2, indefinite);  // node 2 at (0, 1, 0)
  ASSERT_EQ(celvane3d::interpolate_metrics(b.pos, b.connectM, b.neighbors, b.ancestors, metrics,
                                           b.extra, false),
            0);
  for (unsigned i = 0; i < 6; ++i) {
    // The point (0.2, 0.3, 0.1) has weight 0.3 on node 2, so the invalid metric would enter the
    // blend. The node keeps its marker, although the three other vertices are valid.
    EXPECT_EQ(metrics(i, 4), untouched);
    // Node 5 coincides with node 2, which has weight 1. The source entries come through as they
    // are, without the test for a valid metric that stops a real blend.
    EXPECT_NEAR(metrics(i, 5), indefinite[i], 1e-15);
  }
}

TEST(InterpolateMetrics, FormsWithoutNodesProcessEveryNode) {
  const background b = cube_with_random_points(30);
  dense2D<double> all = size_metrics(b), listed = size_metrics(b);
  dense1D<double> s_all = sizes(b), s_listed = sizes(b);
  // Lists background nodes and extra points alike, so the explicit list names the same nodes that
  // the short form has to cover.
  dense1D<unsigned> every(b.pos.cols());
  for (unsigned j = 0; j < every.size(); ++j) every[j] = j;
  const auto& B = b;
  EXPECT_EQ(celvane3d::interpolate_metrics(B.pos, B.connectM, B.neighbors, B.ancestors, all, false),
            0);
  EXPECT_EQ(celvane3d::interpolate_metrics(B.pos, B.connectM, B.neighbors, B.ancestors, listed,
                                           every, false),
            0);
  EXPECT_EQ(
      celvane3d::interpolate_metrics(B.pos, B.connectM, B.neighbors, B.ancestors, s_all, false), 0);
  EXPECT_EQ(celvane3d::interpolate_metrics(B.pos, B.connectM, B.neighbors, B.ancestors, s_listed,
                                           every, false),
            0);
  EXPECT_TRUE(support::matrix_equal(all, listed));
  EXPECT_TRUE(support::vector_equal(s_all, s_listed));
  // Without this, two calls that both wrote nothing would pass the comparisons above.
  EXPECT_NE(all(0, b.extra[0]), untouched);

  const dense2D<double> no_pos(3, 0);  // nothing to do, whatever the rest holds
  // One row and one column would fail the shape checks on both connectivity arguments, and five
  // metric rows would fail theirs. The result 0 shows that an empty pos returns before them.
  const dense2D<unsigned> bad(1, 1);
  const dense1D<unsigned> no_ancestors;
  dense2D<double> no_metrics(5, 2);
  dense1D<double> no_sizes(3);
  EXPECT_EQ(celvane3d::interpolate_metrics(no_pos, bad, bad, no_ancestors, no_metrics, true), 0);
  EXPECT_EQ(celvane3d::interpolate_metrics(no_pos, bad, bad, no_ancestors, no_sizes, true), 0);
}

// One argument spoiled per case; every form must return its code and change nothing.
struct check_case {
  // Also becomes part of the test's name through the generator at the end, so it may hold only
  // letters, digits and underscores and must be unique in the suite.
  const char* name;
  int code;
  // Receives the mesh and both outputs, because one case drives the matrix form and the vector
  // form and must provoke the same code in each.
  std::function<void(background&, dense2D<double>&, dense1D<double>&)> spoil;
};
// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const check_case& c, std::ostream* os) { *os << c.name; }

class InterpolateMetricsChecks : public ::testing::TestWithParam<check_case> {};

TEST_P(InterpolateMetricsChecks, ReturnTheirCodeInOrderAndChangeNothing) {
  background b = support::with_points(support::structured_TH4(1, 1, 1), {{0.2, 0.3, 0.4}});
  dense2D<double> metrics = size_metrics(b);
  dense1D<double> s = sizes(b);
  GetParam().spoil(b, metrics, s);
  // Snapshots come after spoil, which may replace the containers outright; taken earlier, they
  // would differ from the arguments actually passed.
  const dense2D<double> metrics_before = support::snapshot(metrics);
  const dense1D<double> s_before = support::snapshot(s);
  const int code = GetParam().code;
  // The checks must not depend on keep_valid. The two passes reuse the same arrays, which works
  // because a refused call writes nothing.
  for (bool keep : {false, true}) {
    EXPECT_EQ(celvane3d::interpolate_metrics(b.pos, b.connectM, b.neighbors, b.ancestors, metrics,
                                             b.extra, keep),
              code);
    EXPECT_EQ(celvane3d::interpolate_metrics(b.pos, b.connectM, b.neighbors, b.ancestors, s,
                                             b.extra, keep),
              code);
  }
  EXPECT_TRUE(support::matrix_equal(metrics, metrics_before));
  EXPECT_TRUE(support::vector_equal(s, s_before));
}

// Several cases also break an argument that is checked later. The expected code then pins the
// order of the checks as well as the check itself: with pos and connectM both wrong, -1 must win
// over -2.
INSTANTIATE_TEST_SUITE_P(
    InterpolateMetrics, InterpolateMetricsChecks,
    ::testing::Values(check_case{"empty_nodes_before_anything", 0,
                                 [](background& b, dense2D<double>& m, dense1D<double>& s) {
                                   b.extra = dense1D<unsigned>();
                                   // Two rows would give -1 if there were nodes to process.
                                   b.pos = dense2D<double>(2, 1);
                                   m = dense2D<double>(5, 1);
                                   s = dense1D<double>();
                                 }},
                      check_case{"pos_rows", -1,
                                 [](background& b, dense2D<double>&, dense1D<double>&) {
                                   b.pos = dense2D<double>(2, b.pos.cols());
                                   b.connectM = dense2D<unsigned>(3, 1);
                                 }},
                      check_case{"connectM_rows", -2,
                                 [](background& b, dense2D<double>&, dense1D<double>&) {
                                   b.connectM = dense2D<unsigned>(8, b.connectM.cols());
                                   b.neighbors = dense2D<unsigned>(4, 1);
                                 }},
                      check_case{"neighbors_cols", -3,
                                 [](background& b, dense2D<double>&, dense1D<double>&) {
                                   // One column short of connectM, with the right four rows, so
                                   // only the column count can trigger this code.
                                   b.neighbors =
                                       dense2D<unsigned>(4, b.neighbors.cols() - 1, NONE_ID);
                                   b.ancestors = dense1D<unsigned>(2);
                                 }},
                      check_case{"ancestors_size", -4,
                                 [](background& b, dense2D<double>& m, dense1D<double>& s) {
                                   // One entry too many is refused too: the length must equal the
                                   // number of nodes, not merely reach it.
                                   b.ancestors = dense1D<unsigned>(b.pos.cols() + 1, NONE_ID);
                                   m = dense2D<double>(6, 1);
                                   s = dense1D<double>(1);
                                 }},
                      check_case{"metrics_five_rows", -5,
                                 [](background& b, dense2D<double>& m, dense1D<double>& s) {
                                   m = dense2D<double>(5, b.pos.cols(), 1.0);
                                   s = dense1D<double>(b.pos.cols() + 1, 1.0);
                                   // An out-of-range node number would give -6 on its own; the
                                   // wrong metric shape has to be reported first.
                                   b.extra[0] = NONE_ID;
                                 }},
                      check_case{"metrics_seven_rows", -5,
                                 [](background& b, dense2D<double>& m, dense1D<double>& s) {
                                   // Seven rows would have room for the six entries, but the row
                                   // count must match exactly. The size vector is one entry short
                                   // here, against one too long in the case before.
                                   m = dense2D<double>(7, b.pos.cols(), 1.0);
                                   s = dense1D<double>(b.pos.cols() - 1, 1.0);
                                 }},
                      check_case{"metrics_cols", -5,
                                 [](background& b, dense2D<double>& m, dense1D<double>& s) {
                                   m = dense2D<double>(6, b.pos.cols() - 1, 1.0);
                                   s = dense1D<double>();
                                   b.extra = dense1D<unsigned>{b.extra[0], NONE_ID};
                                 }},
                      check_case{"nodes_ids", -6,
                                 [](background& b, dense2D<double>&, dense1D<double>&) {
                                   b.extra = dense1D<unsigned>{b.pos.cols() + 3};
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
