// The container layer: content kept across resizes, caps refused without throwing, sharing.
#include <gtest/gtest.h>

#include <vector>

#include "celvane3d.h"

using namespace qorv;

namespace {

// Each entry tells its own place: 203 is row 3 of column 2. The tests below can thus see from a
// value alone where an entry came from, as long as there are at most 100 rows.
dense2D<unsigned> numbered(unsigned rows, unsigned cols) {
  dense2D<unsigned> m(rows, cols);
  for (unsigned j = 0; j < cols; ++j)
    for (unsigned i = 0; i < rows; ++i) m(i, j) = 100 * j + i;
  return m;
}

TEST(Dense2D, ConstructorsAndColumnMajorLayout) {
  dense2D<double> e;
  EXPECT_TRUE(e.empty());
  // The three are unsigned, so short of wraparound their sum is 0 only if each of them is.
  EXPECT_EQ(e.rows() + e.cols() + e.ld(), 0u);
  dense2D<double> z(3, 2);
  EXPECT_EQ(z(2, 1), 0.0);
  dense2D<unsigned> f(2, 2, NONE_ID);
  EXPECT_EQ(f(1, 1), NONE_ID);
  dense2D<unsigned> l(2, 3, {0, 1, 2, 3, 4, 5});
  EXPECT_EQ(l(1, 0), 1u);
  EXPECT_EQ(l(0, 2), 4u);
  // The list fills column 0 first, then column 1. Position 3 is therefore entry (1, 1), since 1 +
  // 1 * 2 = 3.
  EXPECT_EQ(l.data()[3], 3u);
  EXPECT_EQ(l.ld(), 2u);
  EXPECT_THROW(dense2D<unsigned>(2, 2, {1, 2, 3}), std::invalid_argument);
}

struct resize_case {
  unsigned rows, cols;
};

class Dense2DResize : public ::testing::TestWithParam<resize_case> {};

TEST_P(Dense2DResize, KeepsEntriesInsideBothExtentsAndFillsTheRest) {
  const resize_case c = GetParam();
  dense2D<unsigned> m = numbered(4, 5);
  ASSERT_TRUE(m.resize(c.rows, c.cols, NONE_ID));
  ASSERT_EQ(m.rows(), c.rows);
  ASSERT_EQ(m.cols(), c.cols);
  for (unsigned j = 0; j < c.cols; ++j)
    for (unsigned i = 0; i < c.rows; ++i)
      EXPECT_EQ(m(i, j), i < 4 && j < 5 ? 100 * j + i : NONE_ID) << i << ", " << j;
}

// From 4 x 5 the shapes grow columns only, rows only and both, shrink both, and then grow one
// extent while the other shrinks. The last two hold 16 entries against the original 20, so a block
// that is large enough does not mean the entries can stay where they are.
INSTANTIATE_TEST_SUITE_P(Shapes, Dense2DResize,
                         ::testing::Values(resize_case{4, 9}, resize_case{10, 5},
                                           resize_case{10, 9}, resize_case{2, 3}, resize_case{2, 8},
                                           resize_case{8, 2}));

TEST(Dense2D, ResizeInPlaceAfterReserveKeepsTheBlock) {
  dense2D<unsigned> m = numbered(3, 2);
  // The reserved shape has the same three rows, so columns keep their distance and the later
  // resize has nothing to move. Pointers taken after the reserve stay valid through it.
  ASSERT_TRUE(m.reserve(3, 100));
  const unsigned* before = m.data();
  ASSERT_TRUE(m.resize(3, 100));
  EXPECT_EQ(m.data(), before);
  EXPECT_EQ(m(2, 1), 102u);
}

TEST(Dense2D, RequestsOverTheCapFailAndChangeNothing) {
  dense2D<unsigned> m = numbered(4, 3);
  EXPECT_FALSE(m.resize(0x40000, 0x1000));  // 2^30 four-byte entries: over 0x3fffffff
  // The product is 2^64 - 2^33 + 1. Computed in 32 bits it would wrap to 1 and slip under the cap,
  // so the size must be formed in a wider type or tested by division.
  EXPECT_FALSE(m.resize(0xFFFFFFFFu, 0xFFFFFFFFu));
  EXPECT_FALSE(m.reserve(0x40000, 0x1000));
  dense2D<double> d(3, 1);
  // Three times 0x0AAAAAAB is 0x20000001, two more than the cap of 0x1fffffff entries.
  EXPECT_FALSE(d.resize(3, 0x0AAAAAABu));  // just over 0x1fffffff eight-byte entries
  EXPECT_EQ(m.rows(), 4u);
  EXPECT_EQ(m.cols(), 3u);
  EXPECT_EQ(m(3, 2), 203u);
  // This has to come last, because it succeeds and changes the shape that the lines above check.
  EXPECT_TRUE(m.resize(0x3fffffff, 0));  // no entries: nothing to allocate
}

// Copy construction and shallow_copy leave both matrices on one block, so a write through a shows
// in shared. Code that needs an independent matrix has to call copy, whose result still holds the
// old 0.
TEST(Dense2D, CopiesShareAndCopyIsDeep) {
  dense2D<unsigned> a = numbered(2, 2);
  dense2D<unsigned> shared = a;
  dense2D<unsigned> deep;
  ASSERT_TRUE(deep.copy(a));
  a(0, 0) = 77;
  EXPECT_EQ(shared(0, 0), 77u);
  EXPECT_EQ(deep(0, 0), 0u);
  dense2D<unsigned> s;
  s.shallow_copy(a);
  EXPECT_EQ(s.data(), a.data());
}

TEST(Dense2D, GrowingASharedMatrixLeavesTheOtherSharerIntact) {
  dense2D<unsigned> parent = numbered(4, 4);
  // The view covers columns 0 and 1 of the parent's block, and the memory right behind it is the
  // parent's column 2. Growing in place would look possible but would overwrite 200 to 203.
  dense2D<unsigned> view = parent.sub_matrix(0, 0, 4, 2);
  ASSERT_TRUE(view.resize(4, 3, NONE_ID));  // must not overwrite column 2 of the parent
  EXPECT_EQ(parent(0, 2), 200u);
  EXPECT_EQ(view(0, 2), NONE_ID);
  EXPECT_EQ(view(3, 1), 103u);
}

TEST(Dense2D, ViewsKeepTheParentLeadingDimension) {
  dense2D<unsigned> m = numbered(5, 4);
  dense2D<unsigned> v = m.sub_matrix(1, 1, 3, 2);
  EXPECT_EQ(v.ld(), 5u);
  EXPECT_EQ(v(0, 0), 101u);
  // Entry (2, 1) of a view that starts at (1, 1) is entry (3, 2) of the parent, hence 203.
  EXPECT_EQ(v(2, 1), 203u);
  v(0, 0) = 9;
  EXPECT_EQ(m(1, 1), 9u);
  // Rows 3 to 5 are asked for and the parent ends at row 4. The result is an empty matrix, not a
  // view cut down to fit.
  EXPECT_TRUE(m.sub_matrix(3, 0, 3, 1).empty());  // outside the parent
  dense1D<unsigned> c = m.col(2);
  EXPECT_EQ(c.size(), 5u);
  EXPECT_EQ(c[4], 204u);
  c[0] = 5;
  EXPECT_EQ(m(0, 2), 5u);
}

TEST(Dense1D, PushBackGrowsByTheRule) {
  dense1D<unsigned> v;
  std::vector<std::size_t> capacities;
  for (unsigned i = 0; i < 9; ++i) {
    ASSERT_TRUE(v.push_back(i));
    capacities.push_back(v.capacity());
  }
  // The capacity starts at 2 and doubles when full, so only the pushes of the 1st, 3rd, 5th and
  // 9th values need a new block.
  EXPECT_EQ(capacities, (std::vector<std::size_t>{2, 2, 4, 4, 8, 8, 8, 8, 16}));
  for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(v[i], i);
}

// Column 0 is followed in memory by entry (0, 1). The view therefore has to move to a block of its
// own before it takes a third value, and it brings its two old entries along.
TEST(Dense1D, PushBackOnAColumnViewDoesNotWriteIntoTheNextColumn) {
  dense2D<unsigned> m = numbered(2, 2);
  dense1D<unsigned> c = m.col(0);
  ASSERT_TRUE(c.push_back(42));
  EXPECT_EQ(m(0, 1), 100u);
  EXPECT_EQ(c.size(), 3u);
  EXPECT_EQ(c[1], 1u);
  EXPECT_EQ(c[2], 42u);
}

TEST(Dense1D, ResizeReserveAndFill) {
  dense1D<double> v{1.0, 2.0, 3.0};
  ASSERT_TRUE(v.resize(5, -1.0));
  EXPECT_EQ(v(2), 3.0);
  EXPECT_EQ(v[4], -1.0);
  // Assigning a scalar fills the existing entries and leaves the size alone, so all five become
  // 0.5.
  v = 0.5;
  EXPECT_EQ(v[0], 0.5);
  EXPECT_EQ(v[4], 0.5);
  // 0x20000000 is one entry over the cap for eight-byte values. Both refusals must leave the five
  // entries in place.
  EXPECT_FALSE(v.resize(0x20000000u));
  EXPECT_FALSE(v.reserve(0x20000000u, 1));
  EXPECT_EQ(v.size(), 5u);
  dense1D<unsigned> u;
  ASSERT_TRUE(u.reserve(10, 1));
  EXPECT_TRUE(u.empty());
  EXPECT_GE(u.capacity(), 10u);
}

TEST(VectorFixed, BraceInitialisedAndAssignedFromAValue) {
  vector_fixed<double, 3> v{0.0, 0.0, 1.0};
  EXPECT_EQ(v[2], 1.0);
  v = 2.5;
  EXPECT_EQ(v[0], 2.5);
  vector_fixed<double, 9> m{};
  EXPECT_EQ(m[8], 0.0);
}

}  // namespace

namespace {

TEST(Borrow, ReadsAndWritesTheCallersMemoryAndLeavesItBeforeGrowing) {
  // Entry (i, j) lies at i + 4 j, so (2, 1) is memory[6], the 12. Positions 3 and 7 belong to no
  // entry; their 9s are there to reveal a write outside the matrix.
  std::vector<double> memory = {0, 1, 2, 9, 10, 11, 12, 9};  // two columns of 3, ld 4
  dense2D<double> m = dense2D<double>::borrow(memory.data(), 3, 2, 4);
  EXPECT_EQ(m(2, 1), 12.0);
  m(0, 1) = -1.0;
  EXPECT_EQ(memory[4], -1.0);
  ASSERT_TRUE(m.resize(3, 5, 7.0));  // growth never writes past the borrowed entries
  EXPECT_EQ(memory[3], 9.0);
  EXPECT_EQ(memory[7], 9.0);
  EXPECT_EQ(m(0, 1), -1.0);
  EXPECT_EQ(m(2, 4), 7.0);
  m(1, 0) = 5.0;
  EXPECT_EQ(memory[1], 1.0);  // the matrix has a block of its own now
  // Four rows do not fit a leading dimension of 3, because columns would overlap.
  EXPECT_THROW(dense2D<double>::borrow(memory.data(), 4, 1, 3), std::invalid_argument);
}

TEST(Borrow, VectorOverTheCallersMemory) {
  unsigned memory[3] = {4, 5, 6};
  dense1D<unsigned> v = dense1D<unsigned>::borrow(memory, 3);
  EXPECT_EQ(v[2], 6u);
  // The borrowed array has no room for a fourth value, so the vector moves to its own block first;
  // the write to v[0] afterwards no longer reaches memory.
  ASSERT_TRUE(v.push_back(7));
  EXPECT_EQ(v[3], 7u);
  v[0] = 0;
  EXPECT_EQ(memory[0], 4u);
  EXPECT_TRUE(dense1D<unsigned>::borrow(nullptr, 0).empty());
}

TEST(Borrow, ExportsReadBorrowedInputs) {
  double points[12] = {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1};
  unsigned tet[4] = {0, 1, 2, 3};
  double V = 0.0;
  // The points are (1, 0, 0), the origin, (0, 1, 0) and (0, 0, 1), a positively oriented corner
  // tetrahedron of volume 1/6.
  ASSERT_EQ(celvane3d::volume(dense2D<double>::borrow(points, 3, 4, 3),
                              dense2D<unsigned>::borrow(tet, 4, 1, 4), V),
            0);
  EXPECT_NEAR(V, 1.0 / 6.0, 1e-15);
}

}  // namespace
