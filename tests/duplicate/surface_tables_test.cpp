// The working tables of surface node duplication against standard containers.
#include "duplicate/surface_tables.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <set>

using namespace qorv::celvane3d;

namespace {

TEST(SurfaceTables, TriangleSetFindsATriangleWhateverTheOrderOfItsNodes) {
  std::mt19937 rng(7);
  std::set<std::array<unsigned, 3>> reference;
  triangle_set triangles;
  ASSERT_TRUE(triangles.reserve(400));
  for (unsigned i = 0; i < 400; ++i) {  // repeats included: node numbers from a small range
    std::array<unsigned, 3> t = {unsigned(rng() % 12), unsigned(rng() % 12), unsigned(rng() % 12)};
    // Nodes go in as drawn, unsorted, and may repeat within one triple, such as 3, 3, 5; only the
    // reference gets sorted keys.
    triangles.insert(t[0], t[1], t[2]);
    std::sort(t.begin(), t.end());
    reference.insert(t);
  }
  // All 2197 ordered triples are asked, so a stored triangle of three different nodes is looked up
  // in each of its six orders. Node 12 is never drawn, so triples holding it must be absent.
  for (unsigned a = 0; a < 13; ++a)
    for (unsigned b = 0; b < 13; ++b)
      for (unsigned c = 0; c < 13; ++c) {
        std::array<unsigned, 3> sorted = {a, b, c};
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(triangles.contains(a, b, c), reference.count(sorted) != 0) << a << b << c;
      }
}

TEST(SurfaceTables, NodeSetKeepsItsProbeChainsAcrossErasures) {
  std::mt19937 rng(11);
  std::set<unsigned> reference;
  surface_node_set nodes;
  ASSERT_TRUE(nodes.reserve(3000));
  for (unsigned i = 0; i < 3000; ++i) {
    const unsigned n = rng() % 5000;
    nodes.insert(n);
    reference.insert(n);
  }
  for (unsigned i = 0; i < 2000; ++i) {  // non-members and the reserved values are ignored
    const unsigned n = i % 7 == 0 ? 0xFFFFFFFEu - i % 2 : rng() % 6000;
    nodes.erase(n);
    reference.erase(n);
  }
  // Erasing a node that is absent or already erased must not lower the count, or the two sizes
  // part here.
  EXPECT_EQ(nodes.size(), reference.size());
  for (unsigned n = 0; n < 6000; ++n) ASSERT_EQ(nodes.contains(n), reference.count(n) != 0) << n;
  EXPECT_FALSE(nodes.contains(0xFFFFFFFEu));
  EXPECT_FALSE(nodes.contains(0xFFFFFFFFu));
}

TEST(SurfaceTables, ListKeepsItsEntriesAsItGrowsAndItsRoomWhenCleared) {
  scratch_list list;
  // No room is reserved first, so the list has to grow during these pushes.
  for (unsigned i = 0; i < 1000; ++i) ASSERT_TRUE(list.push(3 * i));
  ASSERT_EQ(list.size(), 1000u);
  for (unsigned i = 0; i < 1000; ++i) ASSERT_EQ(list[i], 3 * i);
  // The last entry pushed comes off first: 3 * 999 = 2997.
  EXPECT_EQ(list.pop(), 2997u);
  list.clear();
  EXPECT_TRUE(list.empty());
  // After clear, the next push must land at index 0 again.
  ASSERT_TRUE(list.push(5));
  EXPECT_EQ(list[0], 5u);
}

}  // namespace
