// The sorting networks of three and four node numbers against std::sort, over every list of
// small values (repeats included) and around the top of the unsigned range.
#include "frame/sorted_nodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace {

template <unsigned N>
void expect_sorted_like_std_sort(const unsigned (&values)[5]) {
  std::array<unsigned, N> digits{};  // each entry picks one of the five values
  for (;;) {
    std::array<unsigned, N> v, expected;
    for (unsigned i = 0; i < N; ++i) v[i] = expected[i] = values[digits[i]];
    std::sort(expected.begin(), expected.end());
    qorv::celvane3d::sort_nodes<N>(v.data());
    ASSERT_EQ(v, expected) << "list number " << digits[0] << digits[1] << digits[2];
    unsigned i = 0;
    while (i < N && ++digits[i] == 5) digits[i++] = 0;
    if (i == N) return;
  }
}

TEST(SortedNodes, EveryListOfThreeAndFourComesOutAsStdSortGivesIt) {
  const unsigned small[5] = {0, 1, 2, 3, 4};
  const unsigned high[5] = {0, 7, 0x7FFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu};
  expect_sorted_like_std_sort<3>(small);
  expect_sorted_like_std_sort<4>(small);
  expect_sorted_like_std_sort<3>(high);
  expect_sorted_like_std_sort<4>(high);
}

}  // namespace
