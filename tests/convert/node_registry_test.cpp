// Keys, orientation and row writing of the edge and face registries.
#include "convert/node_registry.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace qorv::celvane3d;

namespace {

template <unsigned N>
unsigned index_of(entity_registry<N>& registry, std::array<unsigned, N> nodes, unsigned first,
                  bool& added) {
  return registry.find_or_add(nodes.data(), first, added);
}

TEST(NodeRegistry, EdgesAreUnorderedPairs) {
  edge_registry edges(4, 100);
  bool added = false;
  const unsigned ab = index_of<2>(edges, {3, 9}, 100, added);
  EXPECT_TRUE(added);
  EXPECT_EQ(index_of<2>(edges, {9, 3}, 200, added), ab);
  EXPECT_FALSE(added);
  EXPECT_EQ(edges[ab].first_node, 100u);  // registration never renumbers
  EXPECT_NE(index_of<2>(edges, {3, 8}, 300, added), ab);
  EXPECT_TRUE(added);
}

TEST(NodeRegistry, TrianglesAreMultisets) {
  tri_face_registry tris(6, 100);
  bool added = false;
  const unsigned abc = index_of<3>(tris, {4, 7, 2}, 10, added);
  for (const auto& order : std::vector<std::array<unsigned, 3>>{
           {7, 2, 4}, {2, 4, 7}, {2, 7, 4}, {4, 2, 7}, {7, 4, 2}}) {
    EXPECT_EQ(index_of<3>(tris, order, 0, added), abc);
    EXPECT_FALSE(added);
  }
  // Same set {4, 7}, different multisets: distinct keys (the sum hash tells them apart too).
  const unsigned aab = index_of<3>(tris, {4, 4, 7}, 20, added);
  EXPECT_TRUE(added);
  EXPECT_NE(index_of<3>(tris, {4, 7, 7}, 30, added), aab);
  EXPECT_TRUE(added);
}

TEST(NodeRegistry, QuadranglesAreCyclicSequencesInEitherDirection) {
  quad_face_registry quads(4, 100);
  bool added = false;
  const unsigned q = index_of<4>(quads, {1, 2, 5, 4}, 10, added);  // (a, b, e, d)
  EXPECT_EQ(index_of<4>(quads, {2, 5, 4, 1}, 0, added), q);        // (b, e, d, a)
  EXPECT_EQ(index_of<4>(quads, {4, 5, 2, 1}, 0, added), q);        // (d, e, b, a)
  EXPECT_FALSE(added);
  EXPECT_NE(index_of<4>(quads, {1, 5, 2, 4}, 0, added), q);  // (a, e, b, d): the diagonals
  EXPECT_TRUE(added);
}

TEST(NodeRegistry, PresetKeepsTheStoredListAndTakesTheNewFirstNode) {
  edge_registry edges(2, 100);
  const unsigned stored[2] = {5, 6}, other_way[2] = {6, 5};
  edges.preset(stored, 40);
  edges.preset(other_way, 41);
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges[0].nodes[0], 5u);
  EXPECT_EQ(edges[0].first_node, 41u);
}

TEST(NodeRegistry, FullTableStillFindsEveryKey) {
  // Sized exactly for the entries made: the load stays below one.
  const unsigned n = 1000;
  edge_registry edges(n, n + 1);
  bool added = false;
  for (unsigned i = 0; i < n; ++i) {
    const unsigned e[2] = {i, i + 1};
    ASSERT_EQ(edges.find_or_add(e, 7 * i, added), i);
  }
  for (unsigned i = 0; i < n; ++i) {
    const unsigned e[2] = {i + 1, i};
    EXPECT_EQ(edges[edges.find_or_add(e, 0, added)].first_node, 7 * i);
    EXPECT_FALSE(added);
  }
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
