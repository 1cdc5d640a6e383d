// Connectivity checks: row counts, ranges, and where NONE_ID may stand.
#include <gtest/gtest.h>

#include "celvane3d.h"

using namespace qorv;
using celvane::check_IDs;

namespace {

constexpr unsigned X = NONE_ID;

// One column of connectivity and the verdict expected for it. column must hold exactly rows
// entries, because the test copies it whole into a matrix of rows x 1.
struct check_case {
  const char* name;
  celvane::element_type type;
  unsigned rows;
  std::vector<unsigned> column;
  bool accepted;
};

class CheckIDs : public ::testing::TestWithParam<check_case> {};

// The node count is fixed at 10, so 9 is the largest node that passes and 10 the smallest that is
// out of range.
TEST_P(CheckIDs, AcceptsExactlyTheValidColumns) {
  const check_case& c = GetParam();
  dense2D<unsigned> m(c.rows, 1);
  std::copy(c.column.begin(), c.column.end(), m.data());
  EXPECT_EQ(check_IDs(m, c.type, 10), c.accepted);
}

// Kinds with a fixed node count refuse NONE_ID in any row tried here and need their own number of
// rows. In the mixed kinds NONE_ID may only fill the tail of a column, and what stands before it
// must be a whole element: 3 or 4 nodes for a face, and 4, 5, 6 or 8 for a solid. So seven nodes
// fail although the tail is well formed, and {0, 1, 2, 3, X, 5, X, X} fails because a node follows
// the first NONE_ID.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CheckIDs,
    ::testing::Values(
        check_case{"TH4", celvane::ET_TH4, 4, {0, 1, 2, 9}, true},
        check_case{"TH4_out_of_range", celvane::ET_TH4, 4, {0, 1, 2, 10}, false},
        check_case{"TH4_NONE_ID", celvane::ET_TH4, 4, {0, 1, 2, X}, false},
        check_case{"TH4_wrong_rows", celvane::ET_TH4, 5, {0, 1, 2, 3, 4}, false},
        check_case{"P5", celvane::ET_P5, 5, {0, 1, 2, 3, 4}, true},
        check_case{"W6", celvane::ET_W6, 6, {0, 1, 2, 3, 4, 5}, true},
        check_case{"H8", celvane::ET_H8, 8, {0, 1, 2, 3, 4, 5, 6, 7}, true},
        check_case{"H8_NONE_ID", celvane::ET_H8, 8, {0, 1, 2, 3, 4, 5, 6, X}, false},
        check_case{"T3", celvane::ET_T3, 3, {0, 1, 2}, true},
        check_case{"T3_NONE_ID", celvane::ET_T3, 3, {0, X, 2}, false},
        check_case{"face_triangle_3_rows", celvane::ET_FACE_MIX, 3, {0, 1, 2}, true},
        check_case{"face_quadrangle", celvane::ET_FACE_MIX, 4, {0, 1, 2, 3}, true},
        check_case{"face_triangle_4_rows", celvane::ET_FACE_MIX, 4, {0, 1, 2, X}, true},
        check_case{"face_hole", celvane::ET_FACE_MIX, 4, {0, X, 2, 3}, false},
        check_case{"face_two_nodes", celvane::ET_FACE_MIX, 4, {0, 1, X, X}, false},
        check_case{"face_5_rows", celvane::ET_FACE_MIX, 5, {0, 1, 2, 3, 4}, false},
        check_case{"mix_TH4", celvane::ET_SOLID_MIX, 8, {0, 1, 2, 3, X, X, X, X}, true},
        check_case{"mix_P5", celvane::ET_SOLID_MIX, 8, {0, 1, 2, 3, 4, X, X, X}, true},
        check_case{"mix_W6", celvane::ET_SOLID_MIX, 8, {0, 1, 2, 3, 4, 5, X, X}, true},
        check_case{"mix_H8", celvane::ET_SOLID_MIX, 8, {0, 1, 2, 3, 4, 5, 6, 7}, true},
        check_case{"mix_seven_nodes", celvane::ET_SOLID_MIX, 8, {0, 1, 2, 3, 4, 5, 6, X}, false},
        check_case{"mix_hole", celvane::ET_SOLID_MIX, 8, {0, 1, X, 3, X, X, X, X}, false},
        check_case{"mix_three_nodes", celvane::ET_SOLID_MIX, 8, {0, 1, 2, X, X, X, X, X}, false},
        check_case{"mix_gap_then_node", celvane::ET_SOLID_MIX, 8, {0, 1, 2, 3, X, 5, X, X}, false},
        check_case{"mix_7_rows", celvane::ET_SOLID_MIX, 7, {0, 1, 2, 3, 4, 5, 6}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckIDsShapes, NoColumnsPassesWhateverTheRowsOrKind) {
  EXPECT_TRUE(check_IDs(dense2D<unsigned>(), celvane::ET_H8, 0));
  // Seven rows fit no tetrahedron, but with no columns there is nothing to refuse, so the row
  // count is not held against the matrix.
  EXPECT_TRUE(check_IDs(dense2D<unsigned>(7, 0), celvane::ET_TH4, 0));
  EXPECT_FALSE(check_IDs(dense2D<unsigned>(4, 1), celvane::ET_TH4, 0));  // node 0, no nodes
}

// The padding holds NONE_ID, which both checks refuse. Code that read the eight entries end to
// end, instead of stepping by 5 from column to column, would meet it and fail.
TEST(CheckIDsShapes, ReadsColumnsThroughTheLeadingDimension) {
  dense2D<unsigned> parent(5, 2, NONE_ID);  // row 4 is padding outside the view
  for (unsigned j = 0; j < 2; ++j)
    for (unsigned i = 0; i < 4; ++i) parent(i, j) = i;
  EXPECT_TRUE(check_IDs(parent.sub_matrix(0, 0, 4, 2), celvane::ET_TH4, 4));
  EXPECT_TRUE(check_IDs(parent.sub_matrix(0, 0, 4, 2), 4));
}

// Columns are checked in blocks; a fault must be found wherever it lies, next to columns
// that pass, in a matrix read end to end or through a padded view.
TEST(CheckIDsShapes, OneFaultAnywhereInALongConnectivityIsRefused) {
  // With blocks of 64 columns, 150 columns make two full blocks and a last one of 22, so both the
  // block loop and the remainder are exercised.
  constexpr unsigned cols = 150, n = 1000;
  // A surface of quadrangles, with triangles among them or not, and one entry set to bad.
  const auto surface = [&](bool triangles, unsigned fault_column, unsigned bad) {
    dense2D<unsigned> padded(5, cols, NONE_ID);  // row 4 is padding outside the view
    // The modulus keeps every node below n: column 149 starts at 1043, which becomes 43.
    for (unsigned j = 0; j < cols; ++j)
      for (unsigned i = 0; i < 4; ++i) padded(i, j) = (j * 7 + i) % n;
    // The triangles fall in columns 5, 36, 67, 98 and 129, so each block of 64 has at least one,
    // and none of them is a column where a fault is placed later.
    if (triangles)
      for (unsigned j = 5; j < cols; j += 31) padded(3, j) = NONE_ID;
    // A fault_column equal to cols plants no fault. Row 1 is used because NONE_ID there is a hole
    // even in a mixed surface, whereas in row 3 it would make a valid triangle.
    if (fault_column < cols) padded(1, fault_column) = bad;  // out of range, or a hole
    // The same entries without padding, so that rows and leading dimension agree and the columns
    // lie end to end.
    dense2D<unsigned> packed(4, cols);
    for (unsigned j = 0; j < cols; ++j)
      for (unsigned i = 0; i < 4; ++i) packed(i, j) = padded(i, j);
    return std::make_pair(packed, padded);
  };
  for (bool triangles : {false, true}) {
    const auto [packed, padded] = surface(triangles, cols, 0);
    EXPECT_TRUE(check_IDs(packed, celvane::ET_FACE_MIX, n));
    EXPECT_TRUE(check_IDs(padded.sub_matrix(0, 0, 4, cols), celvane::ET_FACE_MIX, n));
    // The untyped check gives NONE_ID no special meaning, so it passes the plain quadrangles and
    // refuses the surface with triangles.
    EXPECT_EQ(check_IDs(packed, n), !triangles);
  }
  // These are the first and last columns of each block, where an error in the block bounds would
  // skip a column.
  for (unsigned j : {0u, 63u, 64u, 127u, 128u, 149u})
    for (unsigned bad : {n, NONE_ID}) {
      const auto [mixed, mixed_padded] = surface(true, j, bad);
      EXPECT_FALSE(check_IDs(mixed, celvane::ET_FACE_MIX, n)) << j << " " << bad;
      EXPECT_FALSE(check_IDs(mixed_padded.sub_matrix(0, 0, 4, cols), celvane::ET_FACE_MIX, n))
          << j << " " << bad;
      // The untyped check is tried without triangles, since their NONE_ID would be refused anyway
      // and would hide whether the planted fault was found.
      const auto [plain, plain_padded] = surface(false, j, bad);
      EXPECT_FALSE(check_IDs(plain, n)) << j << " " << bad;
      EXPECT_FALSE(check_IDs(plain_padded.sub_matrix(0, 0, 4, cols), n)) << j << " " << bad;
    }
}

// The bound is exclusive for matrices and vectors alike: with n = 4, entry 3 passes and 4 does
// not. An empty vector passes even with n = 0.
TEST(CheckIDsUntyped, EveryEntryBelowN) {
  EXPECT_TRUE(check_IDs(dense2D<unsigned>(2, 2, {0, 1, 2, 3}), 4));
  EXPECT_FALSE(check_IDs(dense2D<unsigned>(2, 2, {0, 1, 2, 4}), 4));
  EXPECT_FALSE(check_IDs(dense2D<unsigned>(1, 1, {NONE_ID}), 4));
  EXPECT_TRUE(check_IDs(dense1D<unsigned>{0, 3}, 4));
  EXPECT_FALSE(check_IDs(dense1D<unsigned>{0, 4}, 4));
  EXPECT_TRUE(check_IDs(dense1D<unsigned>(), 0));
}

// Here the bound counts elements, not nodes. In the first matrix elements 0 and 1 are each other's
// neighbor, each in a different slot; with two elements a neighbor numbered 2 is refused. The
// adjacency needs four rows, one for each face of a tetrahedron, so three rows are refused even
// when they hold only boundary marks.
TEST(CheckNeighborIDs, BoundaryMarksPassInAnySlotButElementsMustExist) {
  EXPECT_TRUE(celvane::check_neighbor_IDs(dense2D<unsigned>(4, 2, {X, 1, X, X, 0, X, X, X}), 2));
  EXPECT_FALSE(celvane::check_neighbor_IDs(dense2D<unsigned>(4, 1, {X, 2, X, X}), 2));
  EXPECT_FALSE(celvane::check_neighbor_IDs(dense2D<unsigned>(3, 1, {X, X, X}), 2));
  EXPECT_TRUE(celvane::check_neighbor_IDs(dense2D<unsigned>(), 0));
  // The node check of the same kind refuses what the adjacency check lets through.
  EXPECT_FALSE(check_IDs(dense2D<unsigned>(4, 1, {X, 1, X, X}), celvane::ET_TH4, 2));
}

}  // namespace
