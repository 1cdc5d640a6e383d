// Distinct node numbers of a connectivity, increasing, NONE_ID left out.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "celvane3d.h"

using namespace qorv;

namespace {

std::vector<unsigned> unique_of(const dense2D<unsigned>& m) {
  // The list starts with a stale 99, so a call that appended, or left the output alone on empty
  // input, would fail the comparison.
  dense1D<unsigned> out{99};
  EXPECT_EQ(celvane::unique_indices(out, m, dense1D<unsigned>()), 0);
  return std::vector<unsigned>(out.begin(), out.end());
}

TEST(UniqueIndices, IncreasingWithoutRepeatsOrNoneId) {
  const dense2D<unsigned> m(4, 2, {5, 1, 2, NONE_ID, 2, 7, 1, 0});
  EXPECT_EQ(unique_of(m), (std::vector<unsigned>{0, 1, 2, 5, 7}));
  EXPECT_TRUE(unique_of(dense2D<unsigned>()).empty());
  EXPECT_TRUE(unique_of(dense2D<unsigned>(2, 1, NONE_ID)).empty());
}

TEST(UniqueIndices, SparseAndDenseNumbersAgreeWithASet) {
  std::mt19937 rng(7);
  for (unsigned largest : {50u, 0xFFFFFFFEu}) {  // the dense path, then the sorting path
    std::uniform_int_distribution<unsigned> pick(0, largest);
    // 1200 draws from only 51 values force repeats in the first pass.
    dense2D<unsigned> m(3, 400);
    std::set<unsigned> expected;
    for (unsigned j = 0; j < m.cols(); ++j)
      for (unsigned i = 0; i < 3; ++i) expected.insert(m(i, j) = pick(rng));
    expected.erase(NONE_ID);
    EXPECT_EQ(unique_of(m), std::vector<unsigned>(expected.begin(), expected.end())) << largest;
  }
}

TEST(UniqueIndices, ReadsThroughTheLeadingDimension) {
  // Storage runs down the columns, so both 9s lie in the third row, outside the 2 by 2 view.
  // Reading four consecutive entries would take 4, 4, 9, 3 and wrongly report 9.
  dense2D<unsigned> parent(3, 2, {4, 4, 9, 3, 3, 9});
  EXPECT_EQ(unique_of(parent.sub_matrix(0, 0, 2, 2)), (std::vector<unsigned>{3, 4}));
}

}  // namespace
