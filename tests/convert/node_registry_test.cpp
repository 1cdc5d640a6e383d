// Keys, orientation and row writing of the edge and face registries.
#include "convert/node_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

using namespace qorv::celvane3d;

namespace {

// A registry counted for the given lookups (each key as often as it is listed), ready to use.
template <unsigned N>
std::unique_ptr<entity_registry<N>> counted_for(unsigned n_nodes,
                                                const std::vector<std::array<unsigned, N>>& keys) {
  auto registry = std::make_unique<entity_registry<N>>();
  registry->start(n_nodes, true);
  for (const auto& k : keys) registry->count(k.data());
  registry->finish_counting();
  return registry;
}

// Looks a key up; returns the first node it holds (first when it is new).
template <unsigned N>
unsigned lookup(entity_registry<N>& registry, std::array<unsigned, N> nodes, unsigned first,
                bool& added, std::array<unsigned, N>* stored = nullptr) {
  std::array<unsigned, N> s;
  const unsigned got = registry.find_or_add(nodes.data(), first, added, &s);
  if (stored != nullptr) *stored = s;
  return got;
}

TEST(NodeRegistry, EdgesAreUnorderedPairs) {
  auto edges = counted_for<2>(100, {{3, 9}, {9, 3}, {3, 8}});
  bool added = false;
  EXPECT_EQ(lookup<2>(*edges, {3, 9}, 100, added), 100u);
  EXPECT_TRUE(added);
  std::array<unsigned, 2> stored;
  EXPECT_EQ(lookup<2>(*edges, {9, 3}, 200, added, &stored), 100u);  // never renumbered
  EXPECT_FALSE(added);
  EXPECT_EQ(stored, (std::array<unsigned, 2>{3, 9}));  // the list as first entered
  EXPECT_EQ(lookup<2>(*edges, {3, 8}, 300, added), 300u);
  EXPECT_TRUE(added);
}

TEST(NodeRegistry, TrianglesAreMultisets) {
  const std::vector<std::array<unsigned, 3>> orders = {{4, 7, 2}, {7, 2, 4}, {2, 4, 7},
                                                       {2, 7, 4}, {4, 2, 7}, {7, 4, 2}};
  auto keys = orders;
  keys.insert(keys.end(), {{4, 4, 7}, {4, 7, 7}});
  auto tris = counted_for<3>(100, keys);
  bool added = false;
  EXPECT_EQ(lookup<3>(*tris, orders[0], 10, added), 10u);
  for (std::size_t i = 1; i < orders.size(); ++i) {
    std::array<unsigned, 3> stored;
    EXPECT_EQ(lookup<3>(*tris, orders[i], 0, added, &stored), 10u);
    EXPECT_FALSE(added);
    EXPECT_EQ(stored, orders[0]);
  }
  // Same set {4, 7}, different multisets: distinct keys.
  EXPECT_EQ(lookup<3>(*tris, {4, 4, 7}, 20, added), 20u);
  EXPECT_TRUE(added);
  EXPECT_EQ(lookup<3>(*tris, {4, 7, 7}, 30, added), 30u);
  EXPECT_TRUE(added);
}

TEST(NodeRegistry, QuadranglesAreCyclicSequencesInEitherDirection) {
  auto quads = counted_for<4>(100, {{1, 2, 5, 4}, {2, 5, 4, 1}, {4, 5, 2, 1}, {1, 5, 2, 4}});
  bool added = false;
  EXPECT_EQ(lookup<4>(*quads, {1, 2, 5, 4}, 10, added), 10u);  // (a, b, e, d)
  EXPECT_EQ(lookup<4>(*quads, {2, 5, 4, 1}, 0, added), 10u);   // (b, e, d, a)
  std::array<unsigned, 4> stored;
  EXPECT_EQ(lookup<4>(*quads, {4, 5, 2, 1}, 0, added, &stored), 10u);  // (d, e, b, a)
  EXPECT_FALSE(added);
  EXPECT_EQ(stored, (std::array<unsigned, 4>{1, 2, 5, 4}));
  EXPECT_EQ(lookup<4>(*quads, {1, 5, 2, 4}, 0, added), 0u);  // (a, e, b, d): the diagonals
  EXPECT_TRUE(added);
}

// Every list over a few nodes, repeated nodes included, comes back exactly from its key form
// and its reading code: the stored orientation survives the compact slot.
TEST(NodeRegistry, EveryListIsAReadingOfItsForm) {
  for (unsigned code = 0; code < 27; ++code) {
    const unsigned t[3] = {code % 3, code / 3 % 3, code / 9};
    const auto form = key_form<3>(t);
    EXPECT_EQ(reading_codes<3>::decode(form, reading_codes<3>::encode(t, form)),
              (std::array<unsigned, 3>{t[0], t[1], t[2]}));
  }
  for (unsigned code = 0; code < 81; ++code) {
    const unsigned q[4] = {code % 3, code / 3 % 3, code / 9 % 3, code / 27};
    const auto form = key_form<4>(q);
    EXPECT_EQ(reading_codes<4>::decode(form, reading_codes<4>::encode(q, form)),
              (std::array<unsigned, 4>{q[0], q[1], q[2], q[3]}));
  }
}

// The quadrangle form is the smallest of the eight readings, wherever the smallest node stands
// and however often it or its neighbours repeat.
TEST(NodeRegistry, QuadrangleFormIsTheSmallestReading) {
  for (unsigned code = 0; code < 256; ++code) {
    const unsigned q[4] = {code % 4, code / 4 % 4, code / 16 % 4, code / 64};
    std::array<unsigned, 4> smallest{q[0], q[1], q[2], q[3]};
    for (unsigned start = 0; start < 4; ++start)
      for (unsigned step : {1u, 3u}) {
        std::array<unsigned, 4> r;
        for (unsigned i = 0; i < 4; ++i) r[i] = q[(start + i * step) % 4];
        smallest = std::min(smallest, r);
      }
    EXPECT_EQ(key_form<4>(q), smallest) << q[0] << q[1] << q[2] << q[3];
  }
}

TEST(NodeRegistry, PresetKeepsTheStoredListAndTakesTheNewFirstNode) {
  auto edges = counted_for<2>(100, {{5, 6}, {6, 5}, {6, 5}});
  const unsigned stored[2] = {5, 6}, other_way[2] = {6, 5};
  edges->preset(stored, 40);
  edges->preset(other_way, 41);
  bool added = false;
  std::array<unsigned, 2> list;
  EXPECT_EQ(lookup<2>(*edges, {6, 5}, 0, added, &list), 41u);
  EXPECT_FALSE(added);
  EXPECT_EQ(list, (std::array<unsigned, 2>{5, 6}));
  EXPECT_EQ(edges->size(), 1u);
}

TEST(NodeRegistry, CrowdedBucketStillFindsEveryKey) {
  // Every edge shares node 0, so they all land in one bucket, filled to its last slot.
  const unsigned n = 1000;
  std::vector<std::array<unsigned, 2>> keys;
  for (unsigned i = 1; i <= n; ++i) keys.insert(keys.end(), {{i, 0}, {0, i}});
  auto edges = counted_for<2>(n + 1, keys);
  bool added = false;
  for (unsigned i = 1; i <= n; ++i) ASSERT_EQ(lookup<2>(*edges, {i, 0}, 7 * i, added), 7 * i);
  for (unsigned i = 1; i <= n; ++i) {
    std::array<unsigned, 2> stored;
    EXPECT_EQ(lookup<2>(*edges, {0, i}, 0, added, &stored), 7 * i);
    EXPECT_FALSE(added);
    EXPECT_EQ(stored, (std::array<unsigned, 2>{i, 0}));
  }
}

// Entities met once each overflow the room their node starts with; two such nodes side by
// side (1 and 2, owning edges and quadrangles as their smallest node, triangles as their
// middle one) keep their entities apart, and each comes back with its own first node and list.
template <unsigned N>
void expect_crowded_neighbours_keep_their_entities() {
  const unsigned per_node = 37;
  auto key = [](unsigned owner, unsigned i) {
    std::array<unsigned, N> k{};
    if constexpr (N == 2) k = {owner, 3 + i};
    if constexpr (N == 3) k = {0, owner, 3 + i};
    if constexpr (N == 4) k = {owner, 3 + 3 * i, 4 + 3 * i, 5 + 3 * i};
    return k;
  };
  std::vector<std::array<unsigned, N>> keys;
  for (unsigned i = 0; i < per_node; ++i) keys.insert(keys.end(), {key(1, i), key(2, i)});
  auto registry = counted_for<N>(6 + 3 * per_node, keys);
  bool added = false;
  for (unsigned i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(lookup<N>(*registry, keys[i], 1000 + i, added), 1000 + i) << i;
    EXPECT_TRUE(added);
  }
  for (unsigned i = 0; i < keys.size(); ++i) {
    std::array<unsigned, N> reversed = keys[i], stored;
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(lookup<N>(*registry, reversed, 0, added, &stored), 1000 + i) << i;
    EXPECT_FALSE(added);
    EXPECT_EQ(stored, keys[i]);
  }
  EXPECT_EQ(registry->size(), keys.size());
}

TEST(NodeRegistry, CrowdedNeighboursKeepTheirEntitiesApart) {
  expect_crowded_neighbours_keep_their_entities<2>();
  expect_crowded_neighbours_keep_their_entities<3>();
  expect_crowded_neighbours_keep_their_entities<4>();
}

TEST(NodeRegistry, EdgeNodesFollowTheElementsDirection) {
  const unsigned S[2] = {10, 11};
  unsigned rows[2];
  write_edge_nodes(rows, 2, S, 50, 10);
  EXPECT_EQ(rows[0], 50u);
  EXPECT_EQ(rows[1], 51u);
  write_edge_nodes(rows, 2, S, 50, 11);
  EXPECT_EQ(rows[0], 51u);
  EXPECT_EQ(rows[1], 50u);
}

struct face_write_case {
  const char* name;
  std::vector<unsigned> stored;
  std::vector<unsigned> element;
  unsigned m;
  std::vector<unsigned> rows;  // offsets from first_node
};
void PrintTo(const face_write_case& c, std::ostream* os) { *os << c.name; }

class FaceRowsWritten : public ::testing::TestWithParam<face_write_case> {};

TEST_P(FaceRowsWritten, AsTheRotationRuleGives) {
  const face_write_case& c = GetParam();
  std::vector<unsigned> rows(c.m);
  const unsigned first = 100;
  if (c.stored.size() == 3)
    write_face_nodes<3>(rows.data(), c.m, c.stored.data(), first, c.element.data());
  else
    write_face_nodes<4>(rows.data(), c.m, c.stored.data(), first, c.element.data());
  for (unsigned r = 0; r < c.m; ++r) EXPECT_EQ(rows[r], first + c.rows[r]) << "row " << r;
}

// A = 1, B = 2, C = 3 (and D = 4): stored (A, B, C[, D]).
INSTANTIATE_TEST_SUITE_P(
    NodeRegistry, FaceRowsWritten,
    ::testing::Values(
        face_write_case{"triangle_same", {1, 2, 3}, {1, 2, 3}, 3, {0, 1, 2}},
        face_write_case{"triangle_CBA", {1, 2, 3}, {3, 2, 1}, 3, {2, 1, 0}},
        face_write_case{"triangle_BCA", {1, 2, 3}, {2, 3, 1}, 3, {1, 2, 0}},
        face_write_case{"triangle_BAC", {1, 2, 3}, {2, 1, 3}, 3, {1, 0, 2}},
        face_write_case{"triangle_one_node", {1, 2, 3}, {3, 2, 1}, 1, {0}},
        // Reversed quadrangle with a 2 x 2 grid: rows reversed, then rotated left by the
        // position of the element's first node (A) in the stored list read backwards (3).
        face_write_case{"quadrangle_ADCB_grid", {1, 2, 3, 4}, {1, 4, 3, 2}, 4, {0, 3, 2, 1}},
        face_write_case{"quadrangle_BCDA_grid", {1, 2, 3, 4}, {2, 3, 4, 1}, 4, {1, 2, 3, 0}},
        face_write_case{
            "quadrangle_CDAB_3x3", {1, 2, 3, 4}, {3, 4, 1, 2}, 9, {2, 3, 4, 5, 6, 7, 8, 0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
