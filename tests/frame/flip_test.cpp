// Orientation reversal and the version text.
#include <gtest/gtest.h>

#include <cstring>

#include "celvane3d.h"
#include "support/expect.h"
#include "support/meshes.h"

using namespace qorv;

namespace {

// A flip function with one column before and after it. Both vectors need exactly rows entries:
// before is copied whole into a matrix of that height, and the result is compared with after entry
// by entry.
struct flip_case {
  const char* name;
  int (*flip)(dense2D<unsigned>&);
  unsigned rows;
  std::vector<unsigned> before, after;
};

class Flips : public ::testing::TestWithParam<flip_case> {};

// A flip exchanges rows in pairs, so a second call must restore the column. That also catches a
// table in which one exchange is written only halfway.
TEST_P(Flips, ExchangeTheTableAndUndoThemselves) {
  const flip_case& c = GetParam();
  dense2D<unsigned> m(c.rows, 1);
  std::copy(c.before.begin(), c.before.end(), m.data());
  ASSERT_EQ(c.flip(m), 0);
  EXPECT_EQ(std::vector<unsigned>(m.data(), m.data() + c.rows), c.after);
  ASSERT_EQ(c.flip(m), 0);
  EXPECT_EQ(std::vector<unsigned>(m.data(), m.data() + c.rows), c.before);
}

TEST_P(Flips, WrongRowsAreRefusedUnchangedAndNoColumnsIsNothingToDo) {
  const flip_case& c = GetParam();
  // One row too few for each kind: 3, 5 and 7.
  dense2D<unsigned> wrong(c.rows - 1, 1, 5u);
  const dense2D<unsigned> before = support::snapshot(wrong);
  EXPECT_EQ(c.flip(wrong), -1);
  EXPECT_TRUE(support::matrix_equal(wrong, before));
  // Three rows suit none of the kinds, yet the result is 0 and not -1, so the empty case is
  // settled ahead of the row count.
  dense2D<unsigned> none(3, 0);
  EXPECT_EQ(c.flip(none), 0);
}

// Tetrahedra exchange their first two nodes, wedges and hexahedra their two end faces, node by
// node. The NONE_ID case shows that entries are moved without being checked as node numbers.
INSTANTIATE_TEST_SUITE_P(
    Orientation, Flips,
    ::testing::Values(
        flip_case{"TH4", celvane3d::flip_TH4, 4, {7, 8, 9, 10}, {8, 7, 9, 10}},
        flip_case{"TH4_NONE_ID", celvane3d::flip_TH4, 4, {NONE_ID, 8, 9, 10}, {8, NONE_ID, 9, 10}},
        flip_case{"W6", celvane3d::flip_W6, 6, {10, 11, 12, 13, 14, 15}, {13, 14, 15, 10, 11, 12}},
        flip_case{"H8", celvane3d::flip_H8, 8, {0, 1, 2, 3, 4, 5, 6, 7}, {4, 5, 6, 7, 0, 1, 2, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Flip, QuadraticTetrahedraAreRefused) {
  dense2D<unsigned> quadratic(10, 2, 0u);
  EXPECT_EQ(celvane3d::flip_TH4(quadratic), -1);
  dense2D<unsigned> h(7, 1, 0u);
  EXPECT_EQ(celvane3d::flip_H8(h), -1);
}

// The second column begins at position 5 of the block. A flip that stepped by the 4 rows of the
// view would exchange 99 and 4 instead of 4 and 5.
TEST(Flip, RowsBelowTheLeadingDimensionAreNotTouched) {
  dense2D<unsigned> parent(5, 2, {0, 1, 2, 3, 99, 4, 5, 6, 7, 98});
  dense2D<unsigned> view = parent.sub_matrix(0, 0, 4, 2);
  ASSERT_EQ(celvane3d::flip_TH4(view), 0);
  EXPECT_EQ(parent(0, 1), 5u);
  EXPECT_EQ(parent(1, 1), 4u);
  EXPECT_EQ(parent(4, 0), 99u);
  EXPECT_EQ(parent(4, 1), 98u);
}

TEST(Flip, ReversesTheSignOfTheVolume) {
  for (support::mesh m : {support::unit_TH4(), support::unit_W6(), support::unit_cube_H8()}) {
    double before = 0, after = 0;
    ASSERT_EQ(celvane3d::volume(m.pos, m.connect, before), 0);
    const unsigned rows = m.connect.rows();
    // The number of rows alone tells the three meshes apart, so a mesh of another kind added to
    // the list needs its own branch here.
    ASSERT_EQ(rows == 4   ? celvane3d::flip_TH4(m.connect)
              : rows == 6 ? celvane3d::flip_W6(m.connect)
                          : celvane3d::flip_H8(m.connect),
              0);
    ASSERT_EQ(celvane3d::volume(m.pos, m.connect, after), 0);
    // A volume of 0 would satisfy the next line without any reversal, so the starting volume has
    // to be positive.
    EXPECT_GT(before, 0.0);
    EXPECT_DOUBLE_EQ(after, -before);
  }
}

TEST(Version, SameStaticTextEveryCall) {
  const char* first = celvane3d::version();
  EXPECT_STREQ(first, "4.4.1");
  // EXPECT_EQ on two char pointers compares addresses, so this asks for the same storage, not
  // merely equal text.
  EXPECT_EQ(celvane3d::version(), first);
}

}  // namespace
