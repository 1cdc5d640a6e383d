// Signed total volume: closed forms, orientation, mixed columns and the order of the checks.
#include <gtest/gtest.h>

#include "celvane3d.h"
#include "support/expect.h"
#include "support/meshes.h"

using namespace qorv;

namespace {

struct volume_case {
  const char* name;
  support::mesh mesh;
  double expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on failure instead
// of the raw bytes of the struct.
void PrintTo(const volume_case& c, std::ostream* os) { *os << c.name; }

class VolumeOfShapes : public ::testing::TestWithParam<volume_case> {};

// Each case is measured three times: as given, after as_mixed, and after flipped, which must
// change only the sign. The expected value carries the orientation, so a case listed as -1/6 has
// to give +1/6 once flipped.
TEST_P(VolumeOfShapes, MatchesClosedFormInItsOwnRowsAndInEightRows) {
  const volume_case& c = GetParam();
  double V = -1.0;
  ASSERT_EQ(celvane3d::volume(c.mesh.pos, c.mesh.connect, V), 0);
  EXPECT_NEAR(V, c.expected, 1e-13);  // unit-sized shapes: an absolute tolerance is enough
  const support::mesh mixed = support::as_mixed(c.mesh);
  ASSERT_EQ(celvane3d::volume(mixed.pos, mixed.connect, V), 0);
  EXPECT_NEAR(V, c.expected, 1e-13);
  const support::mesh inverted = support::flipped(c.mesh);
  ASSERT_EQ(celvane3d::volume(inverted.pos, inverted.connect, V), 0);
  EXPECT_NEAR(V, -c.expected, 1e-13);
}

support::mesh spec_TH4() {  // nodes 0 and 1 exchanged against unit_TH4
  return support::flipped(support::unit_TH4());
}

// The names become test name suffixes, so they must be unique and hold only letters, digits and
// underscores. The grids follow from the cell count times the cube of the last argument: 3 * 4 * 5
// * 0.125 = 7.5 and 3 * 2 * 2 * 0.125 = 1.5.
INSTANTIATE_TEST_SUITE_P(
    Measure, VolumeOfShapes,
    ::testing::Values(volume_case{"unit_TH4", support::unit_TH4(), 1.0 / 6.0},
                      volume_case{"TH4_clockwise_from_apex_is_negative", spec_TH4(), -1.0 / 6.0},
                      volume_case{"unit_P5", support::unit_P5(), 1.0 / 3.0},
                      volume_case{"unit_W6", support::unit_W6(), 0.5},
                      volume_case{"cube_H8", support::unit_cube_H8(), 1.0},
                      volume_case{"frustum_H8", support::frustum_H8(), 7.0 / 3.0},
                      volume_case{"grid_H8", support::structured_H8(3, 4, 5, 0.5), 7.5},
                      volume_case{"grid_TH4", support::structured_TH4(3, 2, 2, 0.5), 1.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Volume, MixedMeshIsTheSumOfItsParts) {
  const std::vector<support::mesh> parts = {support::unit_TH4(), support::unit_P5(),
                                            support::unit_W6(), support::frustum_H8()};
  const support::mesh all = support::combined(parts);
  double V = 0.0;
  ASSERT_EQ(celvane3d::volume(all.pos, all.connect, V), 0);
  // The four terms add up to 10/3, so an element type that is skipped or counted twice shows at
  // once.
  EXPECT_NEAR(V, 1.0 / 6.0 + 1.0 / 3.0 + 0.5 + 7.0 / 3.0, 1e-13);
}

TEST(Volume, ExactValuesOfTheWorkedShapes) {
  double V = 0.0;
  const support::mesh t = spec_TH4();
  ASSERT_EQ(celvane3d::volume(t.pos, t.connect, V), 0);
  EXPECT_EQ(V, -1.0 * 0.16666666666666666);  // six-fold volume -1, times the double 1/6
  const support::mesh c = support::unit_cube_H8();
  ASSERT_EQ(celvane3d::volume(c.pos, c.connect, V), 0);
  // The comparison is exact, so the expected value is written as a product with the rounded 1/6;
  // the cube's six-fold volume is 6.
  EXPECT_EQ(V, 6.0 * 0.16666666666666666);
}

TEST(Volume, TranslationDoesNotChangeTheVolume) {
  support::mesh m = support::combined({support::unit_P5(), support::frustum_H8()});
  double before = 0.0, after = 0.0;
  ASSERT_EQ(celvane3d::volume(m.pos, m.connect, before), 0);
  for (unsigned j = 0; j < m.pos.cols(); ++j) {
    m.pos(0, j) += 3.0;
    m.pos(2, j) -= 1.5;
  }
  ASSERT_EQ(celvane3d::volume(m.pos, m.connect, after), 0);
  EXPECT_NEAR(after, before, 1e-13);
}

TEST(Volume, ReadsThroughLeadingDimensions) {
  const support::mesh w = support::unit_W6();
  // The parent has a fourth row that keeps -7, so a reader that steps 3 doubles per column instead
  // of 4 takes it for a coordinate from the second node on.
  dense2D<double> pos_parent(4, 6, -7.0);
  dense2D<unsigned> connect_parent(7, 1, 0u);
  for (unsigned j = 0; j < 6; ++j) {
    for (unsigned i = 0; i < 3; ++i) pos_parent(i, j) = w.pos(i, j);
    connect_parent(j, 0) = w.connect(j, 0);
  }
  double V = 0.0;
  ASSERT_EQ(celvane3d::volume(pos_parent.sub_matrix(0, 0, 3, 6),
                              connect_parent.sub_matrix(0, 0, 6, 1), V),
            0);
  EXPECT_NEAR(V, 0.5, 1e-15);
}

TEST(Volume, EachCheckReturnsItsCodeAndLeavesVAtZero) {
  const support::mesh cube = support::unit_cube_H8();
  dense2D<double> flat(2, 8, 0.0);
  double V = 5.0;
  EXPECT_EQ(celvane3d::volume(flat, dense2D<unsigned>(8, 0), V), 0);  // nothing to do first
  EXPECT_EQ(V, 0.0);
  // V is set to 5 before every call, so the zero found afterwards must have been written by the
  // call itself.
  V = 5.0;
  EXPECT_EQ(celvane3d::volume(flat, cube.connect, V), -1);
  EXPECT_EQ(V, 0.0);
  struct bad {
    const char* why;
    dense2D<unsigned> connect;
  };
  // The cube has nodes 0 to 7, which makes 8 the first number out of range. In the two-column case
  // the first column is acceptable, so its volume must not remain in V. In the last case a node
  // follows a NONE_ID, whereas padding may only close a column.
  const std::vector<bad> refused = {
      {"seven rows read as mixed", dense2D<unsigned>(7, 1, {0, 1, 2, 3, 4, 5, 6})},
      {"node not below the count", dense2D<unsigned>(4, 1, {0, 1, 2, 8})},
      {"NONE_ID in a single type", dense2D<unsigned>(4, 1, {0, 1, 2, NONE_ID})},
      {"bad column after a good one", dense2D<unsigned>(4, 2, {0, 1, 2, 4, 0, 1, 2, 8})},
      {"hole in a mixed column",
       dense2D<unsigned>(8, 1, {0, 1, 2, 3, NONE_ID, 5, NONE_ID, NONE_ID})}};
  for (const bad& b : refused) {
    V = 5.0;
    EXPECT_EQ(celvane3d::volume(cube.pos, b.connect, V), -2) << b.why;
    EXPECT_EQ(V, 0.0) << b.why;
  }
}

}  // namespace
