// Field interpolation: linear fields reproduced, unlocated nodes untouched, checks in order.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>

#include "background.h"
#include "celvane3d.h"
#include "support/expect.h"
#include "support/meshes.h"

using namespace qorv;
using support::background;
using support::linear_value;

namespace {

constexpr unsigned field_rows = 3;
// A value exactly representable as a double and far from the linear fields used here, so an
// untouched entry can be tested with exact equality.
constexpr double untouched = -12345.0;

// A linear field at the background nodes, the marker value at the extra nodes.
dense2D<double> linear_field(const background& b) {
  // Fills the extra columns with the marker and leaves them so. Which columns those are is read
  // from ancestors, so a test that edits ancestors first changes what this returns.
  dense2D<double> field(field_rows, b.pos.cols(), untouched);
  for (unsigned j = 0; j < b.pos.cols(); ++j)
    if (b.ancestors[j] != NONE_ID)
      for (unsigned i = 0; i < field_rows; ++i) field(i, j) = linear_value(i, b.pos.column(j));
  return field;
}

// Equals row 0 of linear_field, which lets a test compare the vector form with the matrix form
// directly.
dense1D<double> linear_values(const background& b) {
  dense1D<double> field(b.pos.cols(), untouched);
  for (unsigned j = 0; j < b.pos.cols(); ++j)
    if (b.ancestors[j] != NONE_ID) field[j] = linear_value(0, b.pos.column(j));
  return field;
}

// Works for any number of rows, as linear_value gives each row its own coefficients; a result
// written to the wrong row would therefore show.
void expect_linear_at_extra(const background& b, const dense2D<double>& field, double tol) {
  for (unsigned k = 0; k < b.extra.size(); ++k) {
    const unsigned h = b.extra[k];
    for (unsigned i = 0; i < field.rows(); ++i)
      EXPECT_NEAR(field(i, h), linear_value(i, b.pos.column(h)), tol)
          << "node " << h << " row " << i;
  }
}

TEST(Interpolate, LinearFieldsAreReproducedAtRandomInteriorNodes) {
  // The grid measures 2 by 1.5 by 2.5, and the points stay below its shortest side, so they all
  // lie inside.
  const background b = support::with_points(support::structured_TH4(4, 3, 5, 0.5),
                                            support::random_points(300, 0.001, 1.499));
  dense2D<double> field = linear_field(b);
  ASSERT_EQ(celvane3d::interpolate(b.pos, b.connectM, b.neighbors, b.ancestors, field, b.extra), 0);
  expect_linear_at_extra(b, field, 1e-13);

  dense1D<double> values = linear_values(b);
  ASSERT_EQ(celvane3d::interpolate(b.pos, b.connectM, b.neighbors, b.ancestors, values, b.extra),
            0);
  for (unsigned k = 0; k < b.extra.size(); ++k)
    EXPECT_NEAR(values[b.extra[k]], field(0, b.extra[k]), 1e-13);
}

TEST(Interpolate, NodesWithinTheToleranceAreExtrapolatedAndFartherOnesKeepTheirValues) {
  // The mesh fills the cube from 0 to 2. The first two points lie outside by 1e-7 and 5e-7, the
  // next two by 1e-5 and 1e-3, and the last one by 3 along each axis.
  const background b = support::with_points(
      support::structured_TH4(2, 2, 2),
      {{-1e-7, 0.3, 0.7}, {1.2, 2.0 + 5e-7, 0.4}, {-1e-5, 0.3, 0.7}, {1.2, 1.5, 2.001}, {5, 5, 5}});
  dense2D<double> field = linear_field(b);
  ASSERT_EQ(celvane3d::interpolate(b.pos, b.connectM, b.neighbors, b.ancestors, field, b.extra), 0);
  // The expected value belongs to the point's own position, not to the nearest point of the mesh.
  // In row 0, moving x from -1e-7 to 0 would change the value by 5e-8, far above the tolerance, so
  // slightly negative weights must be kept.
  for (unsigned k = 0; k < 2; ++k)
    for (unsigned i = 0; i < field_rows; ++i)
      EXPECT_NEAR(field(i, b.extra[k]), linear_value(i, b.pos.column(b.extra[k])), 1e-13);
  for (unsigned k = 2; k < 5; ++k)
    for (unsigned i = 0; i < field_rows; ++i) EXPECT_EQ(field(i, b.extra[k]), untouched);
}

TEST(Interpolate, BackgroundNodesRepeatsVerticesAndEmptyRowsBehave) {
  background b =
      support::with_points(support::structured_TH4(2, 2, 2), {{1.0, 1.0, 1.0}, {0.4, 1.3, 0.2}});
  dense2D<double> field = linear_field(b);
  // Nodes are numbered along x first, three per line and nine per layer, so (1, 1, 1) is 1 + 3 + 9
  // = 13. The first extra point lies exactly on it.
  const unsigned at_vertex = b.extra[0], inside = b.extra[1], vertex = 13;  // (1, 1, 1)
  // The linear field would give 1 + 0.5 + 2 - 0.25 = 3.25 here. Replacing it by 99 shows whether
  // the coincident point really reads this node.
  field(0, vertex) = 99.0;  // a background node listed: kept, and its value is the source
  const dense1D<unsigned> nodes{inside, vertex, at_vertex, inside};
  ASSERT_EQ(celvane3d::interpolate(b.pos, b.connectM, b.neighbors, b.ancestors, field, nodes), 0);
  EXPECT_EQ(field(0, vertex), 99.0);
  EXPECT_NEAR(field(0, at_vertex), 99.0, 1e-13);
  EXPECT_NEAR(field(1, at_vertex), linear_value(1, b.pos.column(vertex)), 1e-13);
  // Row 2 is checked because row 0 may contain a share of the 99: (1, 1, 1) is a corner of the
  // cube around this point. The node is listed twice, and the repeat must not alter the result.
  EXPECT_NEAR(field(2, inside), linear_value(2, b.pos.column(inside)), 1e-13);

  // A field without rows has nothing to write, but its column count is right, so the call
  // succeeds.
  dense2D<double> no_rows(0, b.pos.cols());
  EXPECT_EQ(celvane3d::interpolate(b.pos, b.connectM, b.neighbors, b.ancestors, no_rows, nodes), 0);
}

TEST(Interpolate, ANodeThatIsItsOwnSourceReadsItsValuesBeforeWriting) {
  // The caller marks a vertex as not belonging to the mesh: it is located on itself, and
  // every row must come from the values it had.
  support::mesh m = support::unit_TH4();
  background b = support::with_points(m, {});
  // Only the ancestor entry changes; the tetrahedron still uses node 2 as a vertex. The node is
  // thus both a target and, with weight 1, its own source.
  b.ancestors[2] = NONE_ID;
  // Must follow the change to ancestors: column 2 now receives the marker, and the next three
  // lines give it distinct values.
  dense2D<double> field = linear_field(b);
  field(0, 2) = 1.0;
  field(1, 2) = 2.0;
  field(2, 2) = 3.0;
  const dense1D<unsigned> nodes{2};
  ASSERT_EQ(celvane3d::interpolate(b.pos, b.connectM, b.neighbors, b.ancestors, field, nodes), 0);
  EXPECT_NEAR(field(0, 2), 1.0, 1e-15);
  EXPECT_NEAR(field(1, 2), 2.0, 1e-15);
  EXPECT_NEAR(field(2, 2), 3.0, 1e-15);
}

// Small row counts are blended with the count fixed at compile time, larger ones a block of
// rows at a time: on both sides of each switch, every row of a linear field is reproduced, and
// a node that is its own source (wrongly marked as not in the mesh) keeps every row.
TEST(Interpolate, EveryRowCountReproducesALinearFieldAndReadsBeforeWriting) {
  const background b = support::with_points(support::structured_TH4(2, 2, 2),
                                            support::random_points(40, 0.001, 1.999));
  for (unsigned rows : {1u, 2u, 6u, 9u, 10u, 64u, 65u, 130u}) {
    SCOPED_TRACE(rows);
    dense2D<double> field(rows, b.pos.cols(), untouched);
    for (unsigned j = 0; j < b.pos.cols(); ++j)
      if (b.ancestors[j] != NONE_ID)
        for (unsigned i = 0; i < rows; ++i) field(i, j) = linear_value(i, b.pos.column(j));
    ASSERT_EQ(celvane3d::interpolate(b.pos, b.connectM, b.neighbors, b.ancestors, field, b.extra),
              0);
    // Looser than in the tests with three rows, because coefficients grow with the row number. In
    // row 129 they are near 129, values reach several hundred, and rounding errors grow with them.
    expect_linear_at_extra(b, field, 1e-12);

    dense1D<unsigned> marked(b.ancestors.size());  // a deep copy: containers share on copy
    for (unsigned j = 0; j < marked.size(); ++j) marked[j] = b.ancestors[j];
    marked[0] = NONE_ID;
    // These values differ per row and do not follow the linear field, so a row that was cleared
    // before being read, or taken from another row, is noticed.
    for (unsigned i = 0; i < rows; ++i) field(i, 0) = 100.0 + i;
    const dense1D<unsigned> vertex{0};
    ASSERT_EQ(celvane3d::interpolate(b.pos, b.connectM, b.neighbors, marked, field, vertex), 0);
    for (unsigned i = 0; i < rows; ++i) EXPECT_NEAR(field(i, 0), 100.0 + i, 1e-13);
  }
}

TEST(Interpolate, EightCoincidentBackgroundNodesStillLocate) {
  // Each of the eight cubes around (1, 1, 1) gets its own copy of that node: eight background
  // nodes at one position, and faces between the cubes that are not shared.
  support::mesh m = support::structured_TH4(2, 2, 2);
  const unsigned centre = 13, n0 = m.pos.cols();
  // Seven extra columns, filled with the position of the centre, join the original to make eight
  // nodes at one place.
  dense2D<double> pos(3, n0 + 7);
  for (unsigned j = 0; j < n0 + 7; ++j)
    for (unsigned i = 0; i < 3; ++i) pos(i, j) = m.pos(i, j < n0 ? j : centre);
  // Each cube owns six consecutive tetrahedra, so e / 6 is its number. Cube 0 keeps node 13, cube
  // 1 gets n0 and cube 7 gets n0 + 6.
  for (unsigned e = 0; e < m.connect.cols(); ++e)
    for (unsigned i = 0; i < 4; ++i)
      if (m.connect(i, e) == centre && e / 6 > 0) m.connect(i, e) = n0 + e / 6 - 1;
  // The enlarged matrix must be in place before with_points runs, as that takes the node count
  // from it and derives adjacency and ancestors from the renumbered elements.
  m.pos = pos;
  const background b = support::with_points(m, support::random_points(100, 0.01, 1.99));
  dense2D<double> field = linear_field(b);
  ASSERT_EQ(celvane3d::interpolate(b.pos, b.connectM, b.neighbors, b.ancestors, field, b.extra), 0);
  expect_linear_at_extra(b, field, 1e-13);
}

TEST(Interpolate, AWalkBlockedByInvertedElementsStillFindsTheContainingTetrahedron) {
  support::mesh m = support::structured_TH4(5, 1, 1);
  // Elements 12 to 17 form the third of the five cubes. Swapping two vertices reverses their
  // orientation while they still fill the same space. It is done before with_points so that
  // adjacency matches the new vertex order.
  for (unsigned e = 12; e < 18; ++e) std::swap(m.connect(0, e), m.connect(1, e));
  std::vector<support::point3> points = support::random_points(50, 0.02, 0.98);
  // Moves the points from the first cube to the last, with x between 4.02 and 4.98, beyond the
  // inverted cube as seen from the start.
  for (support::point3& p : points) p[0] += 4.0;
  background b = support::with_points(m, points);
  // The entries of the extra points stay NONE_ID, which linear_field relies on to leave them
  // unset.
  for (unsigned j = 0; j < m.pos.cols(); ++j) b.ancestors[j] = 0;  // every walk starts in cube 0
  dense2D<double> field = linear_field(b);
  ASSERT_EQ(celvane3d::interpolate(b.pos, b.connectM, b.neighbors, b.ancestors, field, b.extra), 0);
  expect_linear_at_extra(b, field, 1e-13);
}

TEST(Interpolate, OutOfRangeEntriesMakeElementsUnusableWithoutReadingPastTheArrays) {
  support::mesh m = support::structured_TH4(2, 1, 1);
  // The first point lies in cube 0, the other two in cube 1, where x runs from 1 to 2.
  background b = support::with_points(m, {{0.5, 0.5, 0.5}, {1.7, 0.2, 0.6}, {1.3, 0.8, 0.3}});
  for (unsigned e = 0; e < 6; ++e) b.connectM(3, e) = 4000000u;  // cube 0 refers past pos
  // Links inside cube 1 and back to cube 0 now point past the element list, while NONE_ID on the
  // boundary is kept. No tetrahedron of cube 1 can be left through a neighbour.
  for (unsigned e = 6; e < 12; ++e)
    for (unsigned k = 0; k < 4; ++k)
      if (b.neighbors(k, e) != NONE_ID) b.neighbors(k, e) = 3000000u;
  // Far more than the 12 elements, so this entry cannot serve as a starting element.
  b.ancestors[1] = 5000000u;
  dense2D<double> field(field_rows, b.pos.cols(), untouched);
  for (unsigned j = 0; j < m.pos.cols(); ++j)
    for (unsigned i = 0; i < field_rows; ++i) field(i, j) = linear_value(i, b.pos.column(j));
  ASSERT_EQ(celvane3d::interpolate(b.pos, b.connectM, b.neighbors, b.ancestors, field, b.extra), 0);
  EXPECT_EQ(field(0, b.extra[0]), untouched);  // only inside the unusable cube
  // The elements of cube 1 still have valid vertices, so both points must be found even though the
  // links between those elements are unusable.
  for (unsigned k = 1; k < 3; ++k)
    EXPECT_NEAR(field(0, b.extra[k]), linear_value(0, b.pos.column(b.extra[k])), 1e-13);
}

TEST(Interpolate, WithoutAncestorsOrElementsTheScanOrNothingAnswers) {
  const support::mesh m = support::structured_TH4(2, 2, 2);
  background b = support::with_points(m, support::random_points(20, 0.01, 1.99));
  dense2D<double> field = linear_field(b);
  // Not even the background nodes offer a starting element. The field above was built from the
  // real ancestors, so its source values are still set.
  dense1D<unsigned> none(b.pos.cols(), NONE_ID);
  ASSERT_EQ(celvane3d::interpolate(b.pos, b.connectM, b.neighbors, none, field, b.extra), 0);
  expect_linear_at_extra(b, field, 1e-13);

  dense2D<double> kept = linear_field(b);
  // Four rows and equal column counts pass the shape checks, so this reaches the case of a mesh
  // without elements, which leaves the field alone and still returns 0.
  const dense2D<unsigned> no_elements(4, 0), no_neighbors(4, 0);
  ASSERT_EQ(celvane3d::interpolate(b.pos, no_elements, no_neighbors, none, kept, b.extra), 0);
  EXPECT_TRUE(support::matrix_equal(kept, linear_field(b)));
}

// One argument spoiled per case; the call must return its code and change nothing.
struct check_case {
  // Used as the suffix of the test name too, so GoogleTest needs it unique in the suite and made
  // of letters, digits and underscores.
  const char* name;
  int code;
  std::function<void(background&, dense2D<double>&, dense1D<double>&)> spoil;
};
void PrintTo(const check_case& c, std::ostream* os) { *os << c.name; }

class InterpolateChecks : public ::testing::TestWithParam<check_case> {};

TEST_P(InterpolateChecks, ReturnTheirCodeInOrderAndChangeNothing) {
  background b = support::with_points(support::structured_TH4(1, 1, 1), {{0.2, 0.3, 0.4}});
  dense2D<double> field = linear_field(b);
  dense1D<double> values = linear_values(b);
  GetParam().spoil(b, field, values);
  // The state to preserve is the one after spoiling, since spoil may swap in arrays of another
  // shape.
  const dense2D<double> field_before = support::snapshot(field);
  const dense1D<double> values_before = support::snapshot(values);
  EXPECT_EQ(celvane3d::interpolate(b.pos, b.connectM, b.neighbors, b.ancestors, field, b.extra),
            GetParam().code);
  EXPECT_EQ(celvane3d::interpolate(b.pos, b.connectM, b.neighbors, b.ancestors, values, b.extra),
            GetParam().code);
  EXPECT_TRUE(support::matrix_equal(field, field_before));
  EXPECT_TRUE(support::vector_equal(values, values_before));
}

// Where a case breaks two arguments, the expected code belongs to the one checked first. For
// example, connectM with five rows and neighbors with three must give -2, not -3.
INSTANTIATE_TEST_SUITE_P(
    Interpolate, InterpolateChecks,
    ::testing::Values(check_case{"empty_nodes_before_anything", 0,
                                 [](background& b, dense2D<double>& f, dense1D<double>& v) {
                                   b.extra = dense1D<unsigned>();
                                   // Two rows would otherwise give -1; an empty node list is
                                   // answered before pos is looked at.
                                   b.pos = dense2D<double>(2, 1);
                                   f = dense2D<double>();
                                   v = dense1D<double>();
                                 }},
                      check_case{"pos_rows", -1,
                                 [](background& b, dense2D<double>&, dense1D<double>&) {
                                   b.pos = dense2D<double>(4, b.pos.cols());
                                   b.connectM = dense2D<unsigned>(3, 1);
                                 }},
                      check_case{"connectM_rows", -2,
                                 [](background& b, dense2D<double>&, dense1D<double>&) {
                                   b.connectM = dense2D<unsigned>(5, b.connectM.cols());
                                   b.neighbors = dense2D<unsigned>(3, 1);
                                 }},
                      check_case{"neighbors_rows", -3,
                                 [](background& b, dense2D<double>&, dense1D<double>&) {
                                   // The column count is right here and the row count wrong; the
                                   // next case reverses that, and both must give -3.
                                   b.neighbors = dense2D<unsigned>(3, b.neighbors.cols(), NONE_ID);
                                   b.ancestors = dense1D<unsigned>(1);
                                 }},
                      check_case{"neighbors_cols", -3,
                                 [](background& b, dense2D<double>&, dense1D<double>&) {
                                   b.neighbors =
                                       dense2D<unsigned>(4, b.neighbors.cols() + 1, NONE_ID);
                                 }},
                      check_case{"ancestors_size", -4,
                                 [](background& b, dense2D<double>& f, dense1D<double>& v) {
                                   b.ancestors = dense1D<unsigned>(b.pos.cols() - 1, NONE_ID);
                                   f = dense2D<double>(3, 1);
                                   v = dense1D<double>(1);
                                 }},
                      check_case{"field_size", -5,
                                 [](background& b, dense2D<double>& f, dense1D<double>& v) {
                                   // The matrix is one column too long and the vector one entry
                                   // too short, so the two forms cover both directions of a
                                   // mismatch. The bad node number below must not be reported
                                   // first.
                                   f = dense2D<double>(3, b.pos.cols() + 1, 7.0);
                                   v = dense1D<double>(b.pos.cols() - 1, 7.0);
                                   b.extra[0] = b.pos.cols();
                                 }},
                      check_case{"nodes_ids", -6,
                                 [](background& b, dense2D<double>&, dense1D<double>&) {
                                   // The first number is valid and the second is just past the
                                   // last node. As nothing may change, the whole list has to be
                                   // checked before the first node is written.
                                   b.extra = dense1D<unsigned>{b.extra[0], b.pos.cols()};
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
