// Mixed conversion to higher order: shared nodes across element types, numbering, presets,
// placement, checks and the memory path.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "celvane3d.h"
#include "convert/conversion_checks.h"
#include "support/expect.h"
#include "support/meshes.h"

using namespace qorv;
using support::at;
using support::blend;
using support::counts;
using support::node_at;
using support::point;

namespace {

dense2D<double> points(const std::vector<point>& p) {
  dense2D<double> pos(3, unsigned(p.size()));
  for (unsigned j = 0; j < p.size(); ++j) {
    pos(0, j) = p[j].x;
    pos(1, j) = p[j].y;
    pos(2, j) = p[j].z;
  }
  return pos;
}

dense2D<unsigned> columns(unsigned rows, const std::vector<unsigned>& entries) {
  dense2D<unsigned> m(rows, unsigned(entries.size() / rows));
  std::copy(entries.begin(), entries.end(), m.data());
  return m;
}

double volume_of(const dense2D<double>& pos, const dense2D<unsigned>& connect) {
  double V = 0;
  EXPECT_EQ(celvane3d::volume(pos, connect, V), 0);
  return V;
}

// The mesh and counts of one conversion call.
struct conversion {
  dense2D<double> pos;
  dense2D<unsigned> H8, W6, P5, TH4, Q, T, E;
  counts c{};

  int run() {
    return celvane3d::convert_mixed(pos, H8, W6, P5, TH4, c.e, c.q, c.t, c.h, c.w, c.p, c.r, Q, T,
                                    E);
  }
};

// A unit cube; beside it a wedge on its face x = 1; a pyramid on the wedge's slanted face; a
// tetrahedron on a pyramid triangle and another on the wedge's top triangle. Edge (5, 6)
// belongs to the hexahedron, the wedge and the pyramid; every element is positive.
conversion chain_of_types() {
  conversion m;
  m.pos = points({{0, 0, 0},
                  {1, 0, 0},
                  {1, 1, 0},
                  {0, 1, 0},
                  {0, 0, 1},
                  {1, 0, 1},
                  {1, 1, 1},
                  {0, 1, 1},
                  {2, 0, 0},
                  {2, 1, 0},
                  {2, 0.5, 1},
                  {2, 1.5, 1},
                  {1.3, 1.6, 0.3}});
  m.H8 = columns(8, {0, 1, 2, 3, 4, 5, 6, 7});
  m.W6 = columns(6, {1, 5, 8, 2, 6, 9});
  m.P5 = columns(5, {8, 5, 6, 9, 10});
  m.TH4 = columns(4, {6, 10, 9, 11, 2, 6, 9, 12});
  if (volume_of(m.pos, m.P5) < 0) std::swap(m.P5(1, 0), m.P5(3, 0));
  for (unsigned j = 0; j < m.TH4.cols(); ++j)
    if (volume_of(m.pos, m.TH4.sub_matrix(0, j, 4, 1)) < 0) std::swap(m.TH4(0, j), m.TH4(1, j));
  return m;
}

struct counts_case {
  const char* name;
  counts c;
};
void PrintTo(const counts_case& c, std::ostream* os) { *os << c.name; }

class ChainOfTypes : public ::testing::TestWithParam<counts_case> {};

// Neighbours of every type share each created node, list it in their own orientation, and
// every node sits where its entity places it.
TEST_P(ChainOfTypes, SharesCreatedNodesAndPlacesThemInEachElementsOrientation) {
  conversion m = chain_of_types();
  for (const auto* connect : {&m.H8, &m.W6, &m.P5, &m.TH4})
    ASSERT_GT(volume_of(m.pos, *connect), 0.0);
  m.c = GetParam().c;
  const counts& c = m.c;
  const conversion before = chain_of_types();
  support::entity_sets entities;
  entities.add<celvane3d::ref_H8>(m.H8);
  entities.add<celvane3d::ref_W6>(m.W6);
  entities.add<celvane3d::ref_P5>(m.P5);
  entities.add<celvane3d::ref_TH4>(m.TH4);
  const unsigned N = m.pos.cols();

  ASSERT_EQ(m.run(), 0);

  EXPECT_EQ(m.H8.rows(), 8 + 12 * c.e + 6 * c.q + c.h);
  EXPECT_EQ(m.W6.rows(), 6 + 9 * c.e + 2 * c.t + 3 * c.q + c.w);
  EXPECT_EQ(m.P5.rows(), 5 + 8 * c.e + 4 * c.t + c.q + c.p);
  EXPECT_EQ(m.TH4.rows(), 4 + 6 * c.e + 4 * c.t + c.r);
  const std::size_t created = entities.edges.size() * c.e + entities.tris.size() * c.t +
                              entities.quads.size() * c.q + c.h + c.w + c.p + 2 * c.r;
  EXPECT_EQ(m.pos.cols(), N + created);
  EXPECT_TRUE(support::matrix_equal(m.pos.sub_matrix(0, 0, 3, N), before.pos));
  EXPECT_TRUE(support::matrix_equal(m.H8.sub_matrix(0, 0, 8, 1), before.H8));
  EXPECT_TRUE(support::matrix_equal(m.TH4.sub_matrix(0, 0, 4, 2), before.TH4));

  support::expect_entity_nodes_placed<celvane3d::ref_H8>(m.pos, m.H8, c);
  support::expect_entity_nodes_placed<celvane3d::ref_W6>(m.pos, m.W6, c);
  support::expect_entity_nodes_placed<celvane3d::ref_P5>(m.pos, m.P5, c);
  support::expect_entity_nodes_placed<celvane3d::ref_TH4>(m.pos, m.TH4, c);
  support::expect_no_duplicate_points(m.pos);

  // Interiors. The hexahedron is the unit cube: its grid is ((i + 1)/(k + 1), ...), x fastest.
  const unsigned k = unsigned(std::lround(std::cbrt(double(c.h))));
  for (unsigned z = 0, row = m.H8.rows() - c.h; z < k; ++z)
    for (unsigned y = 0; y < k; ++y)
      for (unsigned x = 0; x < k; ++x, ++row)
        EXPECT_TRUE(node_at(m.pos, m.H8(row, 0),
                            {(x + 1.0) / (k + 1), (y + 1.0) / (k + 1), (z + 1.0) / (k + 1)}));
  const unsigned* w = m.W6.column(0);
  if (c.w == 1) {
    EXPECT_TRUE(node_at(
        m.pos, w[m.W6.rows() - 1],
        blend(m.pos, {w[0], w[1], w[2], w[3], w[4], w[5]}, std::vector<double>(6, 1.0 / 6))));
  }
  const unsigned* p = m.P5.column(0);
  for (unsigned i = 0; i < c.p; ++i) {
    const double s = (i + 1.0) / (c.p + 1);
    const double b = (1 - s) / 4;
    EXPECT_TRUE(node_at(m.pos, p[m.P5.rows() - c.p + i],
                        blend(m.pos, {p[0], p[1], p[2], p[3], p[4]}, {b, b, b, b, s})));
  }
  for (unsigned j = 0; j < 2; ++j) {
    const unsigned* t = m.TH4.column(j);
    for (unsigned i = 0; i < c.r; ++i) {
      std::vector<double> weights(4, c.r == 1 ? 0.25 : 0.125);
      if (c.r == 4) weights[i] = 0.625;
      EXPECT_TRUE(node_at(m.pos, t[m.TH4.rows() - c.r + i],
                          blend(m.pos, {t[0], t[1], t[2], t[3]}, weights)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    ConvertMixed, ChainOfTypes,
    ::testing::Values(counts_case{"edges_only", {1, 0, 0, 0, 0, 0, 0}},
                      counts_case{"quadratic_everything", {1, 1, 1, 1, 1, 1, 1}},
                      counts_case{"cubic_with_grids", {2, 4, 3, 8, 1, 2, 4}},
                      counts_case{"three_per_edge_nine_per_quad", {3, 9, 1, 27, 0, 1, 1}},
                      counts_case{"faces_only", {0, 1, 3, 0, 0, 0, 0}},
                      counts_case{"interiors_only", {0, 0, 0, 1, 1, 3, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConvertMixed, OneTetrahedronGetsItsSixMidpointsInEdgeOrder) {
  support::mesh m = support::unit_TH4();
  dense2D<unsigned> none_H8, none_W6, none_P5;
  ASSERT_EQ(
      celvane3d::convert_mixed(m.pos, none_H8, none_W6, none_P5, m.connect, 1, 0, 0, 0, 0, 0, 0),
      0);
  ASSERT_EQ(m.connect.rows(), 10u);
  ASSERT_EQ(m.pos.cols(), 10u);
  const unsigned ends[6][2] = {{1, 2}, {2, 0}, {0, 1}, {3, 0}, {3, 1}, {3, 2}};
  for (unsigned k = 0; k < 6; ++k) {
    EXPECT_EQ(m.connect(4 + k, 0), 4 + k);
    EXPECT_TRUE(node_at(m.pos, 4 + k, blend(m.pos, {ends[k][0], ends[k][1]}, {0.5, 0.5})));
  }
}

// Edges, then faces, then interiors; within each, hexahedra, wedges, pyramids, tetrahedra.
TEST(ConvertMixed, NumbersEdgesThenFacesThenInteriorsInTypeOrder) {
  conversion m;
  const support::mesh all = support::combined(
      {support::unit_cube_H8(), support::unit_W6(), support::unit_P5(), support::unit_TH4()});
  m.pos = all.pos;  // nodes 0-7 cube, 8-13 wedge, 14-18 pyramid, 19-22 tetrahedron
  m.H8 = all.connect.sub_matrix(0, 0, 8, 1);
  m.W6 = all.connect.sub_matrix(0, 1, 6, 1);
  m.P5 = all.connect.sub_matrix(0, 2, 5, 1);
  m.TH4 = all.connect.sub_matrix(0, 3, 4, 1);
  m.c = {1, 1, 1, 1, 1, 1, 1};
  ASSERT_EQ(m.run(), 0);
  ASSERT_EQ(m.pos.cols(), 23u + 35 + 20 + 4);
  unsigned next = 23;
  auto expect_run = [&](const dense2D<unsigned>& c, unsigned first_row, unsigned count) {
    for (unsigned i = 0; i < count; ++i) EXPECT_EQ(c(first_row + i, 0), next++) << first_row + i;
  };
  expect_run(m.H8, 8, 12);
  expect_run(m.W6, 6, 9);
  expect_run(m.P5, 5, 8);
  expect_run(m.TH4, 4, 6);
  expect_run(m.H8, 20, 6);
  expect_run(m.W6, 15, 5);
  expect_run(m.P5, 13, 5);
  expect_run(m.TH4, 10, 4);
  expect_run(m.H8, 26, 1);
  expect_run(m.W6, 20, 1);
  expect_run(m.P5, 18, 1);
  expect_run(m.TH4, 14, 1);
}

TEST(ConvertMixed, AnEdgeRunInOppositeDirectionsListsItsNodesReversed) {
  conversion m;
  m.pos = points({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {1, 1, -1}});
  m.TH4 = columns(4, {0, 1, 2, 3, 4, 2, 1, 5});  // edge 0 is (1, 2), then (2, 1)
  m.c = {2, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(m.run(), 0);
  EXPECT_EQ(m.TH4(4, 0), 6u);
  EXPECT_EQ(m.TH4(5, 0), 7u);
  EXPECT_EQ(m.TH4(4, 1), 7u);
  EXPECT_EQ(m.TH4(5, 1), 6u);
}

// Two cubes on the face x = 1 with a 2 x 2 grid: the second, turning the face the other way,
// takes the rows reversed and rotated left by the position of its first face node in the
// stored list read backwards (3): (n, n + 3, n + 2, n + 1).
TEST(ConvertMixed, AGridOnASharedQuadrangleFollowsTheRowRotationRule) {
  conversion m;
  const support::mesh two = support::structured_H8(2, 1, 1);
  m.pos = two.pos;
  m.H8 = two.connect;
  m.c = {0, 4, 0, 0, 0, 0, 0};
  const unsigned N = m.pos.cols();
  ASSERT_EQ(m.run(), 0);
  ASSERT_EQ(m.pos.cols(), N + 11 * 4);
  // Face 1 of the first cube is face 0 of the second; its nodes were numbered as face 1.
  const unsigned n = N + 4;
  for (unsigned r = 0; r < 4; ++r) EXPECT_EQ(m.H8(8 + 4 + r, 0), n + r);
  const unsigned expected[4] = {n, n + 3, n + 2, n + 1};
  for (unsigned r = 0; r < 4; ++r) EXPECT_EQ(m.H8(8 + r, 1), expected[r]);
  support::expect_entity_nodes_placed<celvane3d::ref_H8>(m.pos, m.H8, m.c);
}

TEST(ConvertMixed, PresetEdgesAndFacesAreReusedAndNotMoved) {
  // A tetrahedron, the caller's higher-order edge (0, 1) with node 4 off its midpoint, and the
  // caller's face (1, 2, 3) with edge nodes 5, 6, 7 and centre 8.
  conversion m;
  m.pos = points({{1, 0, 0},
                  {0, 0, 0},
                  {0, 1, 0},
                  {0, 0, 1},
                  {0.5, -0.2, 0},
                  {0, 0.5, 0.6},
                  {0, -0.1, 0.5},
                  {0, 0.5, -0.1},
                  {0, 0.3, 0.3}});
  m.TH4 = columns(4, {0, 1, 2, 3});
  m.E = columns(3, {0, 1, 4});
  m.T = columns(7, {1, 2, 3, 5, 6, 7, 8});  // edges (2, 3), (3, 1), (1, 2), then the face
  m.c = {1, 0, 1, 0, 0, 0, 0};
  const dense2D<double> before = support::snapshot(m.pos);
  ASSERT_EQ(m.run(), 0);
  // New: edges (2, 0) and (3, 0), then faces 1, 2, 3.
  ASSERT_EQ(m.pos.cols(), 9u + 2 + 3);
  const unsigned rows[10] = {7, 9, 4, 10, 6, 5, 8, 11, 12, 13};
  for (unsigned i = 0; i < 10; ++i) EXPECT_EQ(m.TH4(4 + i, 0), rows[i]) << "row " << 4 + i;
  EXPECT_TRUE(support::matrix_equal(m.pos.sub_matrix(0, 0, 3, 9), before));
  EXPECT_TRUE(node_at(m.pos, 9, blend(m.pos, {2, 0}, {0.5, 0.5})));
}

TEST(ConvertMixed, APresetSeenTwiceTakesTheLastFirstNode) {
  conversion m;
  m.pos = points({{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5, 0, 0}, {0.5, 0.1, 0}});
  m.TH4 = columns(4, {0, 1, 2, 3});
  m.E = columns(3, {1, 0, 4, 0, 1, 5});
  m.c = {1, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(m.run(), 0);
  EXPECT_EQ(m.TH4(6, 0), 5u);  // edge (0, 1)
  EXPECT_EQ(m.pos.cols(), 6u + 5);
}

// Presets are trusted to number their nodes; a run that starts at the last entry node reaches
// into the numbers this call hands out. Every new edge is still placed once, on its own edge,
// and nothing is written past the nodes the call made.
TEST(ConvertMixed, APresetRunReachingIntoTheNewNumbersLeavesNewEdgesOnTheirEdges) {
  conversion m;
  m.pos = points({{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}});
  m.TH4 = columns(4, {0, 1, 2, 3, 4, 2, 1, 3});
  // Edge (2, 1) from node 4: the tetrahedra run it the other way and list 5, 4, where 5 is
  // also the first new node.
  m.E = columns(4, {2, 1, 4, 4});
  m.c = {2, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(m.run(), 0);
  ASSERT_EQ(m.pos.cols(), 5u + 2 * 8);
  const unsigned ends[6][2] = {{1, 2}, {2, 0}, {0, 1}, {3, 0}, {3, 1}, {3, 2}};
  for (unsigned j = 0; j < 2; ++j)
    for (unsigned k = 0; k < 6; ++k) {
      const unsigned a = m.TH4(ends[k][0], j), b = m.TH4(ends[k][1], j);
      if ((a == 1 && b == 2) || (a == 2 && b == 1)) continue;  // the preset edge
      const unsigned first = m.TH4(4 + 2 * k, j), second = m.TH4(5 + 2 * k, j);
      EXPECT_TRUE(node_at(m.pos, first, blend(m.pos, {a, b}, {2.0 / 3, 1.0 / 3}))) << j << k;
      EXPECT_TRUE(node_at(m.pos, second, blend(m.pos, {a, b}, {1.0 / 3, 2.0 / 3}))) << j << k;
    }
}

TEST(ConvertMixed, ShortFormEqualsLongFormWithEmptyOptionals) {
  conversion a = chain_of_types(), b = chain_of_types();
  a.c = b.c = {2, 1, 3, 1, 1, 1, 4};
  ASSERT_EQ(a.run(), 0);
  ASSERT_EQ(celvane3d::convert_mixed(b.pos, b.H8, b.W6, b.P5, b.TH4, 2, 1, 3, 1, 1, 1, 4), 0);
  EXPECT_TRUE(support::matrix_equal(a.pos, b.pos));
  EXPECT_TRUE(support::matrix_equal(a.H8, b.H8));
  EXPECT_TRUE(support::matrix_equal(a.W6, b.W6));
  EXPECT_TRUE(support::matrix_equal(a.P5, b.P5));
  EXPECT_TRUE(support::matrix_equal(a.TH4, b.TH4));
}

// A hexahedron collapsed into a wedge (nodes 2 = 3 and 6 = 7): its zero-length edges and its
// faces with a repeated node are entities like any other, numbered once and placed in range.
TEST(ConvertMixed, ConvertsElementsWithARepeatedNode) {
  conversion m;
  m.pos = points({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}});
  m.H8 = columns(8, {0, 1, 2, 2, 3, 4, 5, 5});
  m.c = {2, 4, 0, 8, 0, 0, 0};
  ASSERT_EQ(m.run(), 0);
  // Edges: 12 listed, among them (2, 2), (5, 5) and (2, 5) twice: 11 distinct; faces: 6.
  EXPECT_EQ(m.pos.cols(), 6u + 11 * 2 + 6 * 4 + 8);
  for (unsigned i = 8; i < m.H8.rows(); ++i) EXPECT_LT(m.H8(i, 0), m.pos.cols());
  EXPECT_TRUE(node_at(m.pos, m.H8(8 + 2 * 2, 0), at(m.pos, 2)));  // edge (2, 3) = (2, 2)

  // Tetrahedra with a node listed twice or three times: every listed edge and triangle (as
  // multisets) gets its nodes, shared with the regular neighbour. (With three nodes per
  // triangle, the rows of a face with a repeated node follow the first place of the element's
  // first node in the stored list, which the checks below do not model.)
  for (const counts& c : {counts{1, 0, 1, 0, 0, 0, 1}, counts{2, 0, 1, 0, 0, 0, 4}}) {
    conversion t;
    t.pos = points({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}});
    t.TH4 = columns(4, {0, 1, 2, 3, 1, 2, 3, 3, 4, 4, 4, 1, 2, 0, 2, 2});
    support::entity_sets entities;
    entities.add<celvane3d::ref_TH4>(t.TH4);
    t.c = c;
    ASSERT_EQ(t.run(), 0);
    EXPECT_EQ(t.pos.cols(),
              5u + entities.edges.size() * c.e + entities.tris.size() * c.t + t.TH4.cols() * c.r);
    support::expect_entity_nodes_placed<celvane3d::ref_TH4>(t.pos, t.TH4, c);
  }
}

// Nodes that own far more entities than their lookups suggest: an open fan of tetrahedra
// around the axis (16, 17), whose end triangles are met once, and a star of tetrahedra that
// share only node 0, none of whose edges is shared. The center's triangles and node 0's edges
// pass the room a bucket starts with and go on beyond it; every entity still gets its own
// nodes, shared where elements share it.
TEST(ConvertMixed, NodesOwningUnsharedEntitiesKeepThemAll) {
  const unsigned fan = 16, star = 24;
  std::vector<point> p;
  for (unsigned i = 0; i <= fan; ++i) {
    const double angle = 3.0 * i / fan;  // under a full turn: the fan stays open
    p.push_back({std::cos(angle), std::sin(angle), 0.0});
  }
  p.push_back({0, 0, -1});  // 17: center of the axis
  p.push_back({0, 0, 1});   // 18: apex
  std::vector<unsigned> tets;
  for (unsigned i = 0; i < fan; ++i) tets.insert(tets.end(), {i, i + 1, fan + 1, fan + 2});
  const unsigned hub = 0;
  for (unsigned k = 0; k < star; ++k) {
    const unsigned first = unsigned(p.size());
    const double z = 2.0 + k, t = 0.37 * k;  // turned and raised: no two points coincide
    p.push_back({std::cos(t), std::sin(t), z});
    p.push_back({std::cos(t + 1), std::sin(t + 1), z});
    p.push_back({0.3 * std::cos(t), 0.3 * std::sin(t), z + 0.7});
    tets.insert(tets.end(), {hub, first, first + 1, first + 2});
  }
  for (const counts& c : {counts{1, 0, 1, 0, 0, 0, 1}, counts{2, 0, 3, 0, 0, 0, 4}}) {
    conversion m;
    m.pos = points(p);
    m.TH4 = columns(4, tets);
    for (unsigned j = 0; j < m.TH4.cols(); ++j)
      if (volume_of(m.pos, m.TH4.sub_matrix(0, j, 4, 1)) < 0) std::swap(m.TH4(0, j), m.TH4(1, j));
    support::entity_sets entities;
    entities.add<celvane3d::ref_TH4>(m.TH4);
    const unsigned N = m.pos.cols(), n_tets = m.TH4.cols();
    m.c = c;
    ASSERT_EQ(m.run(), 0);
    EXPECT_EQ(m.pos.cols(),
              N + entities.edges.size() * c.e + entities.tris.size() * c.t + n_tets * c.r);
    support::expect_entity_nodes_placed<celvane3d::ref_TH4>(m.pos, m.TH4, c);
    support::expect_no_duplicate_points(m.pos);
  }
}

// ---- Codes: each case changes one argument of a valid call; nothing may change.

struct code_case {
  const char* name;
  std::function<void(conversion&)> spoil;
  int code;
};
void PrintTo(const code_case& c, std::ostream* os) { *os << c.name; }

conversion valid_call() {
  conversion m = chain_of_types();
  m.c = {1, 1, 1, 1, 1, 1, 1};
  return m;
}

void expect_unchanged(const conversion& m, const conversion& before) {
  EXPECT_TRUE(support::matrix_equal(m.pos, before.pos));
  EXPECT_TRUE(support::matrix_equal(m.H8, before.H8));
  EXPECT_TRUE(support::matrix_equal(m.W6, before.W6));
  EXPECT_TRUE(support::matrix_equal(m.P5, before.P5));
  EXPECT_TRUE(support::matrix_equal(m.TH4, before.TH4));
}

conversion snapshot(const conversion& m) {
  conversion s;
  s.pos = support::snapshot(m.pos);
  s.H8 = support::snapshot(m.H8);
  s.W6 = support::snapshot(m.W6);
  s.P5 = support::snapshot(m.P5);
  s.TH4 = support::snapshot(m.TH4);
  return s;
}

class ConvertMixedCodes : public ::testing::TestWithParam<code_case> {};

TEST_P(ConvertMixedCodes, ReturnsTheCodeOfTheFirstFailingCheckAndChangesNothing) {
  conversion m = valid_call();
  GetParam().spoil(m);
  const conversion before = snapshot(m);
  EXPECT_EQ(m.run(), GetParam().code);
  expect_unchanged(m, before);
}

constexpr unsigned huge = 0x40000000;

INSTANTIATE_TEST_SUITE_P(
    ConvertMixed, ConvertMixedCodes,
    ::testing::Values(code_case{"no_work_counts_zero_even_with_bad_pos",
                                [](conversion& m) {
                                  m.c = {};
                                  m.pos = dense2D<double>(2, 13);
                                },
                                0},
                      code_case{"no_work_no_elements",
                                [](conversion& m) {
                                  m.H8 = m.W6 = m.P5 = m.TH4 = dense2D<unsigned>();
                                  m.pos = dense2D<double>(2, 1);
                                },
                                0},
                      code_case{"pos_rows", [](conversion& m) { m.pos = dense2D<double>(4, 13); },
                                -1},
                      code_case{"H8_node", [](conversion& m) { m.H8(7, 0) = 13; }, -2},
                      code_case{"W6_rows",
                                [](conversion& m) {
                                  m.W6 = columns(5, {1, 5, 8, 2, 6});
                                },
                                -3},
                      code_case{"P5_node", [](conversion& m) { m.P5(4, 0) = 99; }, -4},
                      code_case{"TH4_none_id", [](conversion& m) { m.TH4(3, 1) = NONE_ID; }, -5},
                      code_case{"tri_face_count", [](conversion& m) { m.c.t = 2; }, -7},
                      code_case{"tri_face_before_quad_face",
                                [](conversion& m) {
                                  m.c.t = 2;
                                  m.c.q = 2;
                                },
                                -7},
                      code_case{"quad_face_not_square", [](conversion& m) { m.c.q = 2; }, -8},
                      code_case{"H8_count_not_cube", [](conversion& m) { m.c.h = 9; }, -9},
                      code_case{"W6_count", [](conversion& m) { m.c.w = 2; }, -10},
                      code_case{"TH4_count", [](conversion& m) { m.c.r = 3; }, -12},
                      code_case{"connectQ_rows",
                                [](conversion& m) {
                                  m.Q = columns(8, {1, 2, 6, 5, 0, 0, 0, 0});
                                },
                                -7},
                      code_case{"connectQ_rows_past_32_bits",  // 4 + 4e wraps to 4 in 32 bits
                                [](conversion& m) {
                                  m.c = {huge, 0, 0, 0, 0, 0, 0};
                                  m.Q = columns(4, {1, 2, 6, 5});
                                },
                                -7},
                      code_case{"connectT_node",
                                [](conversion& m) {
                                  m.T = columns(7, {2, 6, 9, 0, 0, 0, 13});
                                },
                                -8},
                      code_case{"connectE_rows",
                                [](conversion& m) {
                                  m.E = columns(4, {5, 6, 0, 0});
                                },
                                -9},
                      code_case{"connectE_node",
                                [](conversion& m) {
                                  m.E = columns(3, {5, 6, 13});
                                },
                                -9}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Memory: sizes the containers refuse (their caps), no allocation hook needed.

struct memory_case {
  const char* name;
  std::function<void(conversion&)> spoil;
};
void PrintTo(const memory_case& c, std::ostream* os) { *os << c.name; }

class ConvertMixedMemory : public ::testing::TestWithParam<memory_case> {};

TEST_P(ConvertMixedMemory, ReturnsMinus199WithEveryOutputAsAtEntry) {
  conversion m = chain_of_types();
  GetParam().spoil(m);
  const conversion before = snapshot(m);
  EXPECT_EQ(m.run(), -199);
  expect_unchanged(m, before);
}

INSTANTIATE_TEST_SUITE_P(
    ConvertMixed, ConvertMixedMemory,
    ::testing::Values(
        // Hexahedra and wedges are grown, then the pyramids' rows pass the cap.
        memory_case{"pyramids_refused_after_others_grew",
                    [](conversion& m) { m.c = {1, 1, 1, 1, 1, huge, 1}; }},
        // 8 + 12e wraps to 16 in 32 bits: a plain total would "fit" and corrupt the rows.
        memory_case{"H8_row_total_past_32_bits",
                    [](conversion& m) { m.c = {0x15555556, 0, 0, 0, 0, 0, 0}; }},
        // e + t wraps to 0 in 32 bits: a plain work test would report success untouched.
        memory_case{"counts_sum_past_32_bits",
                    [](conversion& m) { m.c = {0xFFFFFFFF, 0, 1, 0, 0, 0, 0}; }},
        // The pyramid's 201326597 rows fit (reserved, never touched); pos then passes its cap.
        memory_case{"pos_refused_after_every_connectivity_grew",
                    [](conversion& m) { m.c = {0, 0, 0, 0, 0, 0x0C000000, 0}; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConvertMixed, MemoryFailureLeavesAnEmptyConnectivityAsItWas) {
  conversion m = chain_of_types();
  m.W6 = dense2D<unsigned>();  // 0 x 0 at entry, resized before the pyramids fail
  m.c = {1, 0, 0, 0, 0, huge, 0};
  EXPECT_EQ(m.run(), -199);
  EXPECT_EQ(m.W6.rows(), 0u);
  EXPECT_EQ(m.W6.cols(), 0u);
  EXPECT_EQ(m.H8.rows(), 8u);
}

}  // namespace
