// Translation extrusion: numbering of the copies, element columns, graded layers, volumes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "celvane3d.h"
#include "extrude/planar_surface.h"
#include "support/expect.h"
#include "support/meshes.h"

using namespace qorv;

namespace {

// Sweeps surfaces along a straight vector and checks the node copies, the element columns and the
// enclosed volume. Each call appends one copy of the used surface nodes per layer to pos, in
// increasing node order, then joins consecutive copies into wedges and hexahedra. The columns of
// connectV run through all layers of one surface element before the next element starts, and the
// volume tests rely on that order to pick out single layers. Other tests fix how empty, zero and
// refused input leaves pos and connectV.
constexpr unsigned X = NONE_ID;

// Five nodes: the unit square 0 1 2 3 and node 4 beyond the edge 1-2.
dense2D<double> square_and_point() {
  return dense2D<double>(3, 5, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0.5, 0});
}

TEST(ExtrudeTranslate, QuadrangleAndTriangleInTwoLayers) {
  dense2D<double> pos = square_and_point();
  const dense2D<double> at_entry = support::snapshot(pos);
  const dense2D<unsigned> connectS(4, 2, {0, 1, 2, 3, 1, 4, 2, X});
  dense2D<unsigned> connectV;
  ASSERT_EQ(celvane3d::extrude_translate(pos, connectS, {0.0, 0.0, 1.0}, 2u, connectV), 0);

  // All five nodes are used, so the copy of node v in layer k is 5 k + v. Columns 0 and 1 are the
  // quadrangle's two layers and columns 2 and 3 the triangle's; the triangle 1 4 2 becomes the
  // wedge 1 4 2 6 9 7 with two unused rows.
  const dense2D<unsigned> expected(8, 4, {0, 1, 2, 3, 5, 6, 7, 8, 5, 6, 7, 8,  10, 11, 12, 13,
                                          1, 4, 2, 6, 9, 7, X, X, 6, 9, 7, 11, 14, 12, X,  X});
  EXPECT_TRUE(support::matrix_equal(connectV, expected));
  ASSERT_EQ(pos.rows(), 3u);
  ASSERT_EQ(pos.cols(), 15u);
  for (unsigned k = 0; k <= 2; ++k)
    for (unsigned v = 0; v < 5; ++v) {
      const unsigned copy = k * 5 + v;
      EXPECT_EQ(pos(0, copy), at_entry(0, v)) << copy;
      EXPECT_EQ(pos(1, copy), at_entry(1, v)) << copy;
      EXPECT_EQ(pos(2, copy), 0.5 * k) << copy;
    }
}

TEST(ExtrudeTranslate, OnlyTheSurfaceNodesAreCopiedInIncreasingOrder) {
  dense2D<double> pos(3, 7);
  for (unsigned j = 0; j < 7; ++j) pos(0, j) = 10.0 + j;  // x tells the node apart
  const dense2D<unsigned> connectS(4, 2, {6, 2, 5, X, 1, 4, 5, 2});
  dense2D<unsigned> connectV;
  ASSERT_EQ(celvane3d::extrude_translate(pos, connectS, {0.0, 2.0, 0.0}, 1u, connectV), 0);
  ASSERT_EQ(pos.cols(), 12u);  // nodes 1 2 4 5 6 copied as 7 .. 11
  // The place in this list, not the node number, sets the column of the copy: node 4 has place 2
  // and becomes 9. Nodes 0 and 3 belong to no element and get no copy.
  const unsigned list[5] = {1, 2, 4, 5, 6};
  for (unsigned i = 0; i < 5; ++i) {
    EXPECT_EQ(pos(0, 7 + i), 10.0 + list[i]);
    EXPECT_EQ(pos(1, 7 + i), 2.0);
  }
  // The triangle's wedge has NONE_ID in rows 6 and 7; the quadrangle fills all eight rows.
  ASSERT_EQ(connectV.rows(), 8u);
  // The element's own node order is kept while the copies follow the sorted list: 6, 2, 5 have
  // places 4, 1, 3 and so become 11, 8, 10.
  const unsigned wedge[8] = {6, 2, 5, 11, 8, 10, X, X}, hexahedron[8] = {1, 4, 5, 2, 7, 9, 10, 8};
  for (unsigned r = 0; r < 8; ++r) {
    EXPECT_EQ(connectV(r, 0), wedge[r]) << r;
    EXPECT_EQ(connectV(r, 1), hexahedron[r]) << r;
  }
}

// Surface nodes far apart in a large pos: the copies follow the increasing node list just
// the same (the places of the nodes are then looked up in a hash table, not a flat array).
TEST(ExtrudeTranslate, SparseSurfaceNodesAreCopiedInIncreasingOrder) {
  dense2D<double> pos(3, 3001, 0.0);
  const dense2D<unsigned> connectS(3, 1, {2500, 3, 900});
  dense2D<unsigned> connectV;
  ASSERT_EQ(celvane3d::extrude_translate(pos, connectS, {0.0, 0.0, 1.0}, 2u, connectV), 0);
  ASSERT_EQ(pos.cols(), 3007u);  // the list 3 900 2500, copied per layer
  ASSERT_EQ(connectV.rows(), 6u);
  ASSERT_EQ(connectV.cols(), 2u);
  // The top nodes of layer 1 are the bottom nodes of layer 2, so neighbouring layers share their
  // nodes. Node 2500 has place 2, giving 3001 + 2 and then 3004 + 2.
  const unsigned layers[2][6] = {{2500, 3, 900, 3003, 3001, 3002},
                                 {3003, 3001, 3002, 3006, 3004, 3005}};
  for (unsigned k = 0; k < 2; ++k)
    for (unsigned r = 0; r < 6; ++r) EXPECT_EQ(connectV(r, k), layers[k][r]) << k << " " << r;
}

TEST(ExtrudeTranslate, ThreeRowSurfaceGivesSixRowWedges) {
  dense2D<double> pos = square_and_point();
  const dense2D<unsigned> connectS(3, 2, {0, 1, 2, 0, 2, 3});
  dense2D<unsigned> connectV;
  ASSERT_EQ(celvane3d::extrude_translate(pos, connectS, {0.0, 0.0, 3.0}, 3u, connectV), 0);
  ASSERT_EQ(connectV.rows(), 6u);
  ASSERT_EQ(connectV.cols(), 6u);
  // Node 4 is unused: the list is 0 1 2 3, layer k holds 5 + 4 (k - 1) + p(v).
  const unsigned layer2_of_second[6] = {5, 7, 8, 9, 11, 12};
  // Column 4 is element 1 times 3 layers plus layer index 1. Nodes 0 2 3 have places 0 2 3, so the
  // bottom is 5 + p and the top 9 + p.
  for (unsigned r = 0; r < 6; ++r) EXPECT_EQ(connectV(r, 4), layer2_of_second[r]) << r;
  EXPECT_EQ(pos.cols(), 17u);
  double V = 0.0;
  ASSERT_EQ(celvane3d::volume(pos, connectV, V), 0);
  // Both triangles together cover the unit square, so a height of 3 gives a volume of 3.
  EXPECT_NEAR(V, 3.0, 1e-13);
}

TEST(ExtrudeTranslate, GradedLayersLieAtTheirFractionsAndForceEvenKeepsSix) {
  const std::vector<double> heights = {0.1004685, 0.2211248, 0.3660254, 0.5400419, 0.7490248, 1};
  // The unrounded count is ln(3) / 0.2 = 5.493. It lies just above sqrt(5 * 6) = 5.477, and above
  // sqrt(4 * 6) = 4.899 when only even counts are allowed, so both passes give 6.
  for (bool force_even : {false, true}) {
    dense2D<double> pos = square_and_point();
    const dense2D<unsigned> connectS(4, 1, {0, 1, 2, 3});
    dense2D<unsigned> connectV;
    ASSERT_EQ(celvane3d::extrude_translate(pos, connectS, {0.0, 0.0, 1.0}, 0.1, 0.3, force_even,
                                           connectV),
              0);
    ASSERT_EQ(connectV.cols(), 6u);
    ASSERT_EQ(pos.cols(), 5u + 6 * 4);
    for (unsigned k = 1; k <= 6; ++k)
      for (unsigned i = 0; i < 4; ++i)
        EXPECT_NEAR(pos(2, 5 + 4 * (k - 1) + i), heights[k - 1], 5e-8) << k;
  }
}

TEST(ExtrudeTranslate, EmptyConnectVWithColumnsKeepsThemAsNoneId) {
  dense2D<double> pos = square_and_point();
  const dense2D<unsigned> connectS(3, 1, {0, 1, 4});
  // The columns already present are kept in front and filled with NONE_ID; the new wedge is
  // appended as column 2.
  dense2D<unsigned> connectV(0, 2);
  ASSERT_EQ(celvane3d::extrude_translate(pos, connectS, {0.0, 0.0, 1.0}, 1u, connectV), 0);
  const dense2D<unsigned> expected(6, 3, {X, X, X, X, X, X, X, X, X, X, X, X, 0, 1, 4, 5, 6, 7});
  EXPECT_TRUE(support::matrix_equal(connectV, expected));
}

TEST(ExtrudeTranslate, ZeroTranslationGivesNoLayerAndSucceeds) {
  dense2D<double> pos = square_and_point();
  const dense2D<double> at_entry = support::snapshot(pos);
  const dense2D<unsigned> connectS(4, 2, {0, 1, 2, 3, 1, 4, 2, X});
  // The surface has four rows, so the kept column grows to eight even though nothing is extruded.
  dense2D<unsigned> connectV(0, 1);
  ASSERT_EQ(celvane3d::extrude_translate(pos, connectS, {0.0, 0.0, 0.0}, 0.1, 0.2, false, connectV),
            0);
  EXPECT_TRUE(support::matrix_equal(pos, at_entry));
  EXPECT_TRUE(support::matrix_equal(connectV, dense2D<unsigned>(8, 1, X)));
}

// Comparisons with NaN are false, so a plain h0 <= 0 would not catch it. The refused call leaves
// both outputs as they were: connectV stays 0 by 0, whereas a zero translation still gives it its
// rows.
TEST(ExtrudeTranslate, NanThicknessIsRefusedLikeANonPositiveOne) {
  dense2D<double> pos = square_and_point();
  const dense2D<double> at_entry = support::snapshot(pos);
  const dense2D<unsigned> connectS(4, 1, {0, 1, 2, 3});
  dense2D<unsigned> connectV;
  ASSERT_EQ(
      celvane3d::extrude_translate(pos, connectS, {0.0, 0.0, 1.0},
                                   std::numeric_limits<double>::quiet_NaN(), 0.2, false, connectV),
      -4);
  EXPECT_TRUE(support::matrix_equal(pos, at_entry));
  EXPECT_EQ(connectV.rows(), 0u);
  EXPECT_EQ(connectV.cols(), 0u);
}

TEST(ExtrudeTranslate, ShortFormIsTheLongFormWithEqualThicknesses) {
  const support::mesh surface = support::planar_surface(3, 2, 4);
  const vector_fixed<double, 3> dir{0.3, -0.2, 1.7};
  // One seventh of the length of dir, so the long form must count back to 7 and reach the same
  // coordinates to the last bit.
  const double h = std::sqrt(0.3 * 0.3 + 0.2 * 0.2 + 1.7 * 1.7) / 7;
  dense2D<double> pos_short = support::snapshot(surface.pos);
  dense2D<double> pos_long = support::snapshot(surface.pos);
  dense2D<unsigned> short_V, long_V;
  ASSERT_EQ(celvane3d::extrude_translate(pos_short, surface.connect, dir, 7u, short_V), 0);
  ASSERT_EQ(celvane3d::extrude_translate(pos_long, surface.connect, dir, h, h, false, long_V), 0);
  EXPECT_EQ(short_V.cols(), 7 * surface.connect.cols());
  EXPECT_TRUE(support::matrix_equal(short_V, long_V));
  EXPECT_TRUE(support::matrix_equal(pos_short, pos_long));
}

TEST(ExtrudeTranslate, ReadsTheSurfaceThroughItsLeadingDimension) {
  dense2D<double> pos = square_and_point();
  // The fifth row holds 99, which is no column of pos. Reading the four-row view as if its columns
  // were contiguous would take 99 as the first node of the second element.
  const dense2D<unsigned> parent(5, 2, {0, 1, 2, 3, 99, 1, 4, 2, X, 99});
  dense2D<unsigned> connectV;
  ASSERT_EQ(celvane3d::extrude_translate(pos, parent.sub_matrix(0, 0, 4, 2), {0.0, 0.0, 1.0}, 1u,
                                         connectV),
            0);
  const dense2D<unsigned> expected(8, 2, {0, 1, 2, 3, 5, 6, 7, 8, 1, 4, 2, 6, 9, 7, X, X});
  EXPECT_TRUE(support::matrix_equal(connectV, expected));
}

// The swept volume of a planar surface is its area times the height of the translation, for
// any tilt of the translation and any grading of the layers.
struct volume_case {
  // Also becomes the suffix of the test name, so it must be unique and use only letters, digits
  // and underscores.
  const char* name;
  unsigned rows;  // of the surface
  double h0, h1;
  bool force_even;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const volume_case& c, std::ostream* os) { *os << c.name; }

class ExtrudedVolume : public ::testing::TestWithParam<volume_case> {};

TEST_P(ExtrudedVolume, IsAreaTimesHeight) {
  const volume_case& c = GetParam();
  support::mesh m = support::planar_surface(4, 3, c.rows, 0.5);  // area 3
  // The sideways parts of dir shear the solid without changing its volume; only the height 1.5
  // counts.
  const vector_fixed<double, 3> dir{0.4, -0.3, 1.5};
  dense2D<unsigned> connectV;
  ASSERT_EQ(celvane3d::extrude_translate(m.pos, m.connect, dir, c.h0, c.h1, c.force_even, connectV),
            0);
  // Each surface element yields one column per layer, so the division gives the layer count. |dir|
  // = 1.581 in thicknesses of 0.3 is 5.27, hence 5 layers.
  const unsigned n = connectV.cols() / m.connect.cols();
  EXPECT_GT(n, 1u);
  if (c.force_even) {
    EXPECT_EQ(n % 2, 0u);
  }
  double V = 0.0;
  ASSERT_EQ(celvane3d::volume(m.pos, connectV, V), 0);
  EXPECT_NEAR(V, 3.0 * 1.5, 1e-12);
  // Each layer alone holds area times its own height: the layers neither overlap nor leave gaps.
  const unsigned E = m.connect.cols();
  double previous = 0.0, total = 0.0;
  for (unsigned k = 0; k < n; ++k) {
    // Gathers layer k of every element from columns e * n + k: with n = 5, layer 2 takes columns
    // 2, 7, 12 and so on.
    dense2D<unsigned> layer(connectV.rows(), E);
    for (unsigned e = 0; e < E; ++e)
      for (unsigned r = 0; r < connectV.rows(); ++r) layer(r, e) = connectV(r, e * n + k);
    double Vk = 0.0;
    ASSERT_EQ(celvane3d::volume(m.pos, layer, Vk), 0);
    // Any top node gives the height, because the top of a layer is flat. In eight rows, row 4 is a
    // top node of a hexahedron and of a wedge alike, while row 3 would be a bottom node of a
    // hexahedron; in six rows the top starts at row 3.
    const double top = m.pos(2, layer(connectV.rows() == 8 ? 4 : 3, 0));
    EXPECT_NEAR(Vk, 3.0 * (top - previous), 1e-12) << k;
    EXPECT_GT(top, previous);
    previous = top;
    total += Vk;
  }
  EXPECT_NEAR(previous, 1.5, 1e-14);
  EXPECT_NEAR(total, V, 1e-12);
}

// The cases give 5, 9, 6 and 8 layers. The last has a thickness ratio of 1.0005, close enough to 1
// to use the series branch of the layer fractions.
INSTANTIATE_TEST_SUITE_P(Extrude, ExtrudedVolume,
                         ::testing::Values(volume_case{"mixed_uniform", 4, 0.3, 0.3, false},
                                           volume_case{"mixed_growing", 4, 0.05, 0.4, false},
                                           volume_case{"mixed_shrinking_even", 4, 0.5, 0.1, true},
                                           volume_case{"triangles_near_equal", 3, 0.2, 0.2001,
                                                       false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
