// Tetrahedron adjacency against a quadratic reference, and its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "support/expect.h"
#include "support/meshes.h"

using namespace qorv;

namespace {

// Independent reference: every face keyed by its sorted node triple in an ordered map; a
// triple named by exactly two faces pairs them. The local nodes of the face opposite node m
// are the other three, whatever their order.
dense2D<unsigned> reference_neighbors(const dense2D<unsigned>& t) {
  std::map<std::array<unsigned, 3>, std::vector<std::pair<unsigned, unsigned>>> faces;
  for (unsigned e = 0; e < t.cols(); ++e)
    for (unsigned m = 0; m < 4; ++m) {
      std::array<unsigned, 3> f{};
      for (unsigned i = 0, k = 0; i < 4; ++i)
        if (i != m) f[k++] = t(i, e);
      std::sort(f.begin(), f.end());
      faces[f].push_back({e, m});
    }
  dense2D<unsigned> n(4, t.cols(), NONE_ID);
  for (const auto& named : faces) {
    const auto& by = named.second;
    if (by.size() != 2) continue;
    n(by[0].second, by[0].first) = by[1].first;
    n(by[1].second, by[1].first) = by[0].first;
  }
  return n;
}

// The structured mesh with its nodes renumbered by a random permutation scaled by `stride`
// (sparse numbers wrap around the face buckets), its columns shuffled and each column rotated
// by an even permutation (orientation kept).
dense2D<unsigned> scrambled(const dense2D<unsigned>& t, unsigned n_nodes, unsigned stride,
                            unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned> number(n_nodes);
  std::iota(number.begin(), number.end(), 0u);
  std::shuffle(number.begin(), number.end(), rng);
  std::vector<unsigned> order(t.cols());
  std::iota(order.begin(), order.end(), 0u);
  std::shuffle(order.begin(), order.end(), rng);
  dense2D<unsigned> out(4, t.cols());
  for (unsigned e = 0; e < t.cols(); ++e) {
    const unsigned* c = t.column(order[e]);
    const unsigned r = rng() % 3;  // a rotation of nodes 1, 2, 3 keeps the orientation
    const unsigned rotated[4] = {c[0], c[1 + r % 3], c[1 + (r + 1) % 3], c[1 + (r + 2) % 3]};
    for (unsigned i = 0; i < 4; ++i) out(i, e) = number[rotated[i]] * stride;
  }
  return out;
}

TEST(TetNeighbors, SmallMeshesMatchTheReference) {
  const support::mesh m = support::structured_TH4(3, 2, 2, 0.5);
  struct layout {
    unsigned stride, seed;
  };
  for (const layout l : {layout{1, 0}, layout{1, 7}, layout{4096, 3}, layout{0x7FFFFu, 5}}) {
    const dense2D<unsigned> t =
        l.seed == 0 ? m.connect : scrambled(m.connect, m.pos.cols(), l.stride, l.seed);
    dense2D<unsigned> neighbors;
    ASSERT_EQ(celvane3d::tet_neighbors(t, neighbors), 0);
    EXPECT_TRUE(support::matrix_equal(neighbors, reference_neighbors(t))) << l.stride;
  }
}

// Meshes large enough to be matched in many ranges of node numbers, numbered evenly, sparsely,
// and with one tetrahedron numbered far above the rest (the ranges are then drawn by hash).
TEST(TetNeighbors, ManyRangesMatchTheReference) {
  const support::mesh m = support::structured_TH4(15, 15, 15, 0.1);
  const unsigned n_nodes = m.pos.cols();
  for (const unsigned stride : {1u, 3u, 0x7FFFFu}) {
    dense2D<unsigned> t = scrambled(m.connect, n_nodes, stride, stride);
    dense2D<unsigned> neighbors;
    ASSERT_EQ(celvane3d::tet_neighbors(t, neighbors), 0);
    EXPECT_TRUE(support::matrix_equal(neighbors, reference_neighbors(t))) << stride;
    // One more tetrahedron with nodes at the top of the range of numbers.
    dense2D<unsigned> outlying(4, t.cols() + 1);
    std::copy(t.data(), t.data() + 4 * std::size_t(t.cols()), outlying.data());
    for (unsigned i = 0; i < 4; ++i) outlying(i, t.cols()) = NONE_ID - 4 + i;
    ASSERT_EQ(celvane3d::tet_neighbors(outlying, neighbors), 0);
    EXPECT_TRUE(support::matrix_equal(neighbors, reference_neighbors(outlying))) << stride;
  }
  // A third tetrahedron on an inner face of the last column: the first of the two holding it
  // is reported, with its local node opposite the face.
  const dense2D<unsigned> paired = reference_neighbors(m.connect);
  const unsigned last = m.connect.cols() - 1;
  unsigned m_last = 0;
  while (paired(m_last, last) == NONE_ID) ++m_last;
  dense2D<unsigned> crowded(4, last + 2);
  std::copy(m.connect.data(), m.connect.data() + 4 * std::size_t(last + 1), crowded.data());
  for (unsigned i = 0, k = 0; i < 4; ++i)
    if (i != m_last) crowded(k++, last + 1) = m.connect(i, last);
  crowded(3, last + 1) = n_nodes;
  const unsigned first = paired(m_last, last);
  unsigned row = 0;
  while (paired(row, first) != last) ++row;
  celvane::check_report report;
  dense2D<unsigned> neighbors;
  ASSERT_EQ(celvane3d::tet_neighbors(crowded, neighbors, report), -2);
  EXPECT_EQ(report.col, first);
  EXPECT_EQ(report.row, row);
}

// A closed fan of n tetrahedra around the edge (0, 1): tetrahedron i is (0, 1, 2 + i, 2 + next),
// so node 0 starts 3 n faces: one range of node numbers holds them all.
dense2D<unsigned> fan(unsigned n) {
  dense2D<unsigned> t(4, n);
  for (unsigned i = 0; i < n; ++i) {
    t(0, i) = 0;
    t(1, i) = 1;
    t(2, i) = 2 + i;
    t(3, i) = 2 + (i + 1) % n;
  }
  return t;
}

TEST(TetNeighbors, ANodeStartingHundredsOfFaces) {
  const dense2D<unsigned> t = fan(300);
  dense2D<unsigned> neighbors;
  ASSERT_EQ(celvane3d::tet_neighbors(t, neighbors), 0);
  EXPECT_TRUE(support::matrix_equal(neighbors, reference_neighbors(t)));
  // A third tetrahedron on the face (0, 1, 2) of columns 0 and 299.
  dense2D<unsigned> crowded(4, 301);
  std::copy(t.data(), t.data() + 4 * 300, crowded.data());
  const unsigned extra[4] = {1, 0, 2, 999};
  std::copy(extra, extra + 4, crowded.column(300));
  celvane::check_report report;
  EXPECT_EQ(celvane3d::tet_neighbors(crowded, neighbors, report), -2);
  EXPECT_EQ(report.rule, celvane::CR_CROWDED_FACE);
  EXPECT_EQ(report.col, 0u);
  EXPECT_EQ(report.row, 3u);  // (0, 1, 2) is opposite node 3 of column 0
}

TEST(TetNeighbors, ReadAViewAndTakeFreshStorage) {
  const support::mesh m = support::structured_TH4(2, 1, 1);
  // The tetrahedra as rows 1..4 of a wider matrix: the view's ld() is 6.
  dense2D<unsigned> wide(6, m.connect.cols(), 99u);
  for (unsigned e = 0; e < m.connect.cols(); ++e)
    for (unsigned i = 0; i < 4; ++i) wide(i + 1, e) = m.connect(i, e);
  const dense2D<unsigned> view = wide.sub_matrix(1, 0, 4, m.connect.cols());
  dense2D<unsigned> neighbors(4, m.connect.cols(), 7u);
  const dense2D<unsigned> earlier = neighbors;  // shares the block
  ASSERT_EQ(celvane3d::tet_neighbors(view, neighbors), 0);
  EXPECT_TRUE(support::matrix_equal(neighbors, reference_neighbors(m.connect)));
  EXPECT_EQ(earlier(0, 0), 7u);
  // The output may be the input itself.
  dense2D<unsigned> same;
  same.copy(m.connect);
  ASSERT_EQ(celvane3d::tet_neighbors(same, same), 0);
  EXPECT_TRUE(support::matrix_equal(same, neighbors));
}

TEST(TetNeighbors, RefuseWithTheFaultAndLeaveTheOutput) {
  struct refusal {
    const char* what;
    dense2D<unsigned> connect;
    int code;
    celvane::check_rule rule;
    unsigned row, col;
  };
  const std::vector<refusal> cases = {
      {"three rows", dense2D<unsigned>(3, 2, 0u), -1, celvane::CR_ROWS, 3, 0},
      {"NONE_ID", dense2D<unsigned>(4, 2, {0, 1, 2, 3, 1, 2, NONE_ID, 4}), -1, celvane::CR_NONE_ID,
       2, 1},
      // Three tetrahedra on the triangle (0, 1, 2): column 0 is the first to hold it, as its
      // face opposite node 3; the others name it as their faces opposite nodes 0 and 2.
      {"a face of three", dense2D<unsigned>(4, 3, {0, 1, 2, 3, 4, 2, 1, 0, 1, 5, 0, 2}), -2,
       celvane::CR_CROWDED_FACE, 3, 0},
      // Two crowded triangles, (1, 2, 3) first held by column 0 and (4, 5, 6) by column 1.
      {"two faces of three",
       dense2D<unsigned>(4, 6, {1, 2, 3, 10, 4, 5, 6, 11, 1, 2, 3, 12, 4, 5, 6, 13, 1, 2, 3, 14,
                                4, 5, 6, 15}),
       -2, celvane::CR_CROWDED_FACE, 3, 0},
  };
  for (const refusal& c : cases) {
    dense2D<unsigned> neighbors(4, 1, 5u);
    celvane::check_report report;
    EXPECT_EQ(celvane3d::tet_neighbors(c.connect, neighbors, report), c.code) << c.what;
    EXPECT_EQ(report.rule, c.rule) << c.what;
    EXPECT_EQ(report.row, c.row) << c.what;
    EXPECT_EQ(report.col, c.col) << c.what;
    EXPECT_TRUE(support::matrix_equal(neighbors, dense2D<unsigned>(4, 1, 5u))) << c.what;
  }
}

// A degenerate tetrahedron holding two faces of a node set that a third tetrahedron names: the
// smallest of its local nodes opposite them is reported, however its nodes are ordered.
TEST(TetNeighbors, ADegenerateTetrahedronInACrowdedFace) {
  struct layout {
    unsigned column[4];
    unsigned row;
  };
  // Node 5 twice with 6 and 7: the faces opposite the two 5s are both (5, 6, 7).
  for (const layout& l : {layout{{5, 5, 6, 7}, 0}, layout{{6, 5, 7, 5}, 1}, layout{{7, 6, 5, 5}, 2},
                          layout{{5, 7, 6, 5}, 0}}) {
    dense2D<unsigned> t(4, 2, {0, 0, 0, 0, 8, 5, 6, 7});
    std::copy(l.column, l.column + 4, t.column(0));
    celvane::check_report report;
    dense2D<unsigned> neighbors;
    ASSERT_EQ(celvane3d::tet_neighbors(t, neighbors, report), -2);
    EXPECT_EQ(report.col, 0u);
    EXPECT_EQ(report.row, l.row) << l.column[0] << l.column[1] << l.column[2] << l.column[3];
  }
}

TEST(TetNeighbors, EdgeCases) {
  dense2D<unsigned> neighbors(4, 3, 1u);
  celvane::check_report report;
  // No tetrahedra, whatever the rows: an empty adjacency.
  EXPECT_EQ(celvane3d::tet_neighbors(dense2D<unsigned>(7, 0), neighbors, report), 0);
  EXPECT_EQ(report.rule, celvane::CR_PASSED);
  EXPECT_EQ(neighbors.rows(), 4u);
  EXPECT_EQ(neighbors.cols(), 0u);
  // A tetrahedron glued to its mirror image, and a degenerate one whose faces opposite its
  // repeated node 0 have the same nodes: it is its own neighbour there.
  ASSERT_EQ(celvane3d::tet_neighbors(dense2D<unsigned>(4, 2, {0, 1, 2, 3, 1, 0, 2, 4}), neighbors), 0);
  EXPECT_TRUE(support::matrix_equal(
      neighbors, dense2D<unsigned>(4, 2, {NONE_ID, NONE_ID, NONE_ID, 1, NONE_ID, NONE_ID, NONE_ID, 0})));
  ASSERT_EQ(celvane3d::tet_neighbors(dense2D<unsigned>(4, 1, {7, 7, 8, 9}), neighbors), 0);
  EXPECT_TRUE(support::matrix_equal(neighbors, dense2D<unsigned>(4, 1, {0, 0, NONE_ID, NONE_ID})));
}

TEST(TetAncestors, FirstIncidentTetrahedronOrNone) {
  const support::mesh m = support::structured_TH4(2, 2, 1);
  const unsigned n = m.pos.cols() + 2;  // two nodes no tetrahedron holds
  dense1D<unsigned> ancestors;
  ASSERT_EQ(celvane3d::tet_ancestors(m.connect, n, ancestors), 0);
  ASSERT_EQ(ancestors.size(), n);
  for (unsigned v = 0; v < n; ++v) {
    unsigned first = NONE_ID;
    for (unsigned e = 0; e < m.connect.cols() && first == NONE_ID; ++e)
      for (unsigned i = 0; i < 4; ++i)
        if (m.connect(i, e) == v) first = e;
    EXPECT_EQ(ancestors[v], first) << v;
  }
}

TEST(TetAncestors, RefusalsLeaveTheOutput) {
  const support::mesh m = support::unit_TH4();
  dense1D<unsigned> ancestors(2, 9u);
  EXPECT_EQ(celvane3d::tet_ancestors(m.connect, 3, ancestors), -1);  // node 3 not below 3
  EXPECT_EQ(celvane3d::tet_ancestors(dense2D<unsigned>(5, 1, 0u), 4, ancestors), -1);
  EXPECT_EQ(celvane3d::tet_ancestors(dense2D<unsigned>(4, 1, {0, 1, NONE_ID, 2}), 4, ancestors), -1);
  ASSERT_EQ(ancestors.size(), 2u);
  EXPECT_EQ(ancestors[0], 9u);
  EXPECT_EQ(celvane3d::tet_ancestors(dense2D<unsigned>(), 0, ancestors), 0);
  EXPECT_EQ(ancestors.size(), 0u);
}

}  // namespace
