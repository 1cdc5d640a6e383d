// The open-addressing table behind the registries and node sets.
#include "frame/flat_hash.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

using namespace qorv::celvane3d;

namespace {

TEST(FlatHash, AgreesWithAStandardMapAndGrowsPastItsAnnouncedSize) {
  flat_hash_map<unsigned, unsigned, node_key_traits> table(10);  // far fewer than will come
  std::unordered_map<unsigned, unsigned> reference;
  std::mt19937 rng(3);
  for (unsigned i = 0; i < 5000; ++i) {
    // 5000 draws from 3000 keys must repeat some. For a key already present, insert has to return
    // the slot with its old value and report false, as emplace does in the reference.
    const unsigned key = rng() % 3000;
    const auto [slot, inserted] = table.insert(key, i);
    const bool reference_inserted = reference.emplace(key, i).second;
    EXPECT_EQ(inserted, reference_inserted);
    EXPECT_EQ(slot->value, reference[key]);
  }
  EXPECT_EQ(table.size(), reference.size());
  for (const auto& [key, value] : reference) ASSERT_EQ(*table.find(key), value);
  // Keys are at most 2999, so 3001 was never inserted and find must end its probing with null.
  EXPECT_EQ(table.find(3001), nullptr);
  std::size_t walked = 0;
  table.for_each([&](auto&) { ++walked; });
  EXPECT_EQ(walked, reference.size());
}

// Node 0 and 0xFFFFFFFE, one below the largest unsigned value, must both work as ordinary members;
// neither may be taken for an empty slot.
TEST(FlatHash, NodeSetMembership) {
  node_set s(4);
  EXPECT_TRUE(s.insert(0));
  EXPECT_TRUE(s.insert(0xFFFFFFFEu));
  EXPECT_FALSE(s.insert(0));
  EXPECT_TRUE(s.contains(0xFFFFFFFEu));
  EXPECT_FALSE(s.contains(1));
  EXPECT_EQ(s.size(), 2u);
}

}  // namespace
