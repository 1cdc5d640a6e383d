// Behaviour shared by the two angle measures: dispatch on the row count, mixed columns, the
// order of the checks, and what the outputs hold on every path.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "angle_shapes.h"
#include "celvane3d.h"
#include "failing_allocation.h"
#include "support/expect.h"
#include "support/meshes.h"

using namespace qorv;

namespace {

using angle_export = int (*)(const dense2D<double>&, const dense2D<unsigned>&, bool,
                             dense1D<double>&, dense1D<double>&);

struct angle_measure {
  const char* name;
  angle_export run;
};

void PrintTo(const angle_measure& m, std::ostream* os) { *os << m.name; }

class AngleMeasure : public ::testing::TestWithParam<angle_measure> {
 protected:
  struct result {
    int code;
    dense1D<double> min, max;
  };
  result run(const support::mesh& m, bool normalized) const {
    result r;
    r.code = GetParam().run(m.pos, m.connect, normalized, r.min, r.max);
    return r;
  }
};

// The unit shapes, the regular ones and a shifted, sheared copy of each.
std::vector<support::mesh> single_type_shapes() {
  std::vector<support::mesh> shapes = {support::unit_TH4(),   support::unit_P5(),
                                       support::unit_W6(),    support::regular_TH4(),
                                       support::regular_P5(), support::regular_W6()};
  for (unsigned s = 0; s < 6; ++s) {
    support::mesh m{support::snapshot(shapes[s].pos), support::snapshot(shapes[s].connect)};
    for (unsigned j = 0; j < m.pos.cols(); ++j) {
      m.pos(0, j) += 0.3 * m.pos(2, j) + 0.1 * j;
      m.pos(1, j) -= 0.7;
    }
    shapes.push_back(m);
  }
  return shapes;
}

TEST_P(AngleMeasure, SingleTypeAndEightRowFormsGiveIdenticalResults) {
  for (const support::mesh& m : single_type_shapes()) {
    SCOPED_TRACE(std::to_string(m.connect.rows()) + " rows");
    for (bool normalized : {false, true}) {
      const result single = run(m, normalized), mixed = run(support::as_mixed(m), normalized);
      ASSERT_EQ(single.code, 0);
      ASSERT_EQ(mixed.code, 0);
      EXPECT_TRUE(support::vector_equal(single.min, mixed.min));
      EXPECT_TRUE(support::vector_equal(single.max, mixed.max));
    }
  }
}

TEST_P(AngleMeasure, MixedMeshGivesEveryElementItsOwnResult) {
  const std::vector<support::mesh> parts = {support::unit_TH4(),
                                            support::regular_P5(),
                                            support::unit_W6(),
                                            support::frustum_H8(),
                                            support::flipped(support::unit_P5()),
                                            support::unit_cube_H8()};
  const support::mesh all = support::combined(parts);
  for (bool normalized : {false, true}) {
    const result whole = run(all, normalized);
    ASSERT_EQ(whole.code, 0);
    ASSERT_EQ(whole.min.size(), parts.size());
    ASSERT_EQ(whole.max.size(), parts.size());
    for (unsigned e = 0; e < parts.size(); ++e) {
      const result alone = run(parts[e], normalized);
      ASSERT_EQ(alone.code, 0);
      EXPECT_TRUE(support::vector_equal(dense1D<double>{whole.min[e]}, alone.min)) << e;
      EXPECT_TRUE(support::vector_equal(dense1D<double>{whole.max[e]}, alone.max)) << e;
    }
  }
}

TEST_P(AngleMeasure, ReadsThroughLeadingDimensions) {
  const support::mesh w = support::frustum_H8();
  dense2D<double> pos_parent(5, 9, -7.0);
  dense2D<unsigned> connect_parent(10, 2, 0u);
  for (unsigned j = 0; j < 8; ++j) {
    for (unsigned i = 0; i < 3; ++i) pos_parent(i + 1, j + 1) = w.pos(i, j);
    connect_parent(j + 1, 1) = w.connect(j, 0);
  }
  const support::mesh view{pos_parent.sub_matrix(1, 1, 3, 8),
                           connect_parent.sub_matrix(1, 1, 8, 1)};
  const result through_view = run(view, true), plain = run(w, true);
  ASSERT_EQ(through_view.code, 0);
  EXPECT_TRUE(support::vector_equal(through_view.min, plain.min));
  EXPECT_TRUE(support::vector_equal(through_view.max, plain.max));
}

// A NaN fails every comparison: left to the comparisons it would decide the extremes when it
// comes first in the list and vanish when it comes later. With a NaN at each node of a cube in
// turn, the undefined values take every position; the element is NaN in both outputs each time,
// its neighbour in the mesh keeps its values.
TEST_P(AngleMeasure, AnUndefinedValueMakesBothExtremesNaNWhereverItStands) {
  for (unsigned k = 0; k < 8; ++k) {
    support::mesh m = support::combined({support::unit_cube_H8(), support::unit_cube_H8()});
    m.pos(1, k) = std::nan("");
    const result r = run(m, false);
    ASSERT_EQ(r.code, 0);
    EXPECT_TRUE(std::isnan(r.min[0]) && std::isnan(r.max[0])) << "NaN at node " << k;
    EXPECT_EQ(r.min[1], r.min[1]) << "NaN at node " << k;
    EXPECT_EQ(r.max[1], r.max[1]) << "NaN at node " << k;
  }
}

TEST_P(AngleMeasure, EachCheckReturnsItsCodeEmptiesTheOutputsAndLeavesInputsAlone) {
  const support::mesh cube = support::unit_cube_H8();
  struct bad {
    const char* why;
    dense2D<double> pos;
    dense2D<unsigned> connect;
    int code;
  };
  const std::vector<bad> cases = {
      {"no columns: nothing else is examined", dense2D<double>(2, 8), dense2D<unsigned>(8, 0), 0},
      {"no rows", dense2D<double>(3, 8), dense2D<unsigned>(0, 3), 0},
      {"pos with 2 rows, before a bad connect", dense2D<double>(2, 8),
       dense2D<unsigned>(7, 1, {0, 1, 2, 3, 4, 5, 6}), -1},
      {"pos with 4 rows", dense2D<double>(4, 8), cube.connect, -1},
      {"seven rows read as mixed", cube.pos, dense2D<unsigned>(7, 1, {0, 1, 2, 3, 4, 5, 6}), -2},
      {"node not below the count", cube.pos, dense2D<unsigned>(5, 1, {0, 1, 2, 3, 8}), -2},
      {"NONE_ID in a single type", cube.pos, dense2D<unsigned>(4, 1, {0, 1, 2, NONE_ID}), -2},
      {"hole in a mixed column", cube.pos,
       dense2D<unsigned>(8, 1, {0, 1, 2, 3, NONE_ID, 5, NONE_ID, NONE_ID}), -2}};
  for (const bad& b : cases) {
    const dense2D<double> pos_before = support::snapshot(b.pos);
    const dense2D<unsigned> connect_before = support::snapshot(b.connect);
    dense1D<double> angle_min{1.0, 2.0, 3.0}, angle_max{4.0, 5.0};
    const double* min_storage = angle_min.data();
    const double* max_storage = angle_max.data();
    EXPECT_EQ(GetParam().run(b.pos, b.connect, true, angle_min, angle_max), b.code) << b.why;
    EXPECT_EQ(angle_min.size(), 0u) << b.why;
    EXPECT_EQ(angle_max.size(), 0u) << b.why;
    EXPECT_EQ(angle_min.data(), min_storage) << b.why << ": storage kept";
    EXPECT_EQ(angle_max.data(), max_storage) << b.why;
    EXPECT_TRUE(support::matrix_equal(b.pos, pos_before)) << b.why;
    EXPECT_TRUE(support::matrix_equal(b.connect, connect_before)) << b.why;
  }
}

// Outputs that are grown get one block each, of the final size; outputs with room and no other
// holder are reused in place, so a repeated call allocates nothing.
TEST_P(AngleMeasure, SizesEachOutputOnceAndReusesRoomyOutputs) {
  const support::mesh m = support::structured_H8(10, 10, 10);
  dense1D<double> angle_min, angle_max;
  const unsigned long before = support::aligned_allocations();
  ASSERT_EQ(GetParam().run(m.pos, m.connect, false, angle_min, angle_max), 0);
  EXPECT_EQ(support::aligned_allocations() - before, 2u);
  ASSERT_EQ(angle_min.size(), 1000u);
  const double* storage = angle_min.data();
  support::fail_aligned_allocations(0, 100);  // the repeated call must not need any
  const int code = GetParam().run(m.pos, m.connect, true, angle_min, angle_max);
  support::fail_aligned_allocations(0, 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(angle_min.data(), storage);
  EXPECT_EQ(angle_max.size(), 1000u);
}

// Outputs are emptied and then grown: one whose storage another vector shares moves to a block
// of its own rather than writing into that vector, also when the two outputs share one block.
TEST_P(AngleMeasure, OutputsSharingStorageGetBlocksOfTheirOwn) {
  const support::mesh m = support::combined({support::unit_TH4(), support::frustum_H8()});
  const result fresh = run(m, false);
  dense1D<double> angle_min(5, 7.0), angle_max;
  const dense1D<double> holder = angle_min;  // a shallow copy, as a caller may keep one
  angle_max.shallow_copy(angle_min);         // both outputs on one block
  ASSERT_EQ(GetParam().run(m.pos, m.connect, false, angle_min, angle_max), 0);
  EXPECT_TRUE(support::vector_equal(angle_min, fresh.min));
  EXPECT_TRUE(support::vector_equal(angle_max, fresh.max));
  EXPECT_TRUE(support::vector_equal(holder, dense1D<double>(5, 7.0)));
}

// -199 hands both outputs back with their size and content at entry, whichever sizing fails
// and whichever output was larger than the result. The one exception is an output that
// already had room but shared its storage: it had to move, and when it cannot, or the other
// output fails after it moved, it comes back empty while its holder keeps the entries.
TEST_P(AngleMeasure, OutputsThatCannotGrowComeBackAsTheyWere) {
  const support::mesh m = support::structured_TH4(2, 2, 2);  // 48 elements
  const dense2D<double> pos_before = support::snapshot(m.pos);
  const dense2D<unsigned> connect_before = support::snapshot(m.connect);
  struct failure {
    const char* why;
    unsigned entries[2];  // of angle_min, angle_max at entry
    unsigned successes;   // allocations granted before the one that fails
    bool shared[2];       // another vector holds the storage
    bool back_empty[2];
  };
  const std::vector<failure> failures = {
      {"angle_min cannot grow", {3, 5}, 0, {false, false}, {false, false}},
      {"angle_max cannot grow after angle_min grew", {3, 5}, 1, {false, false}, {false, false}},
      {"angle_max cannot grow, angle_min is larger", {60, 2}, 0, {false, false}, {false, false}},
      {"angle_min cannot grow, angle_max is larger", {1, 70}, 0, {false, false}, {false, false}},
      {"both shared, angle_max cannot grow", {60, 2}, 0, {true, true}, {false, false}},
      {"shared angle_min with room cannot move", {60, 2}, 1, {true, false}, {true, false}},
      {"shared angle_max cannot move after angle_min did",
       {60, 50},
       1,
       {true, true},
       {true, true}}};
  for (const failure& f : failures) {
    dense1D<double> outputs[2], before[2], holders[2];
    for (unsigned o = 0; o < 2; ++o) {
      outputs[o] = dense1D<double>(f.entries[o]);
      before[o] = dense1D<double>(f.entries[o]);
      for (unsigned i = 0; i < f.entries[o]; ++i) outputs[o][i] = before[o][i] = 10.0 * o + i;
      if (f.shared[o]) holders[o].shallow_copy(outputs[o]);
    }
    support::fail_aligned_allocations(f.successes, 1);
    const int code = GetParam().run(m.pos, m.connect, false, outputs[0], outputs[1]);
    support::fail_aligned_allocations(0, 0);
    EXPECT_EQ(code, -199) << f.why;
    EXPECT_TRUE(support::matrix_equal(m.pos, pos_before)) << f.why;
    EXPECT_TRUE(support::matrix_equal(m.connect, connect_before)) << f.why;
    for (unsigned o = 0; o < 2; ++o) {
      if (f.back_empty[o]) {
        EXPECT_EQ(outputs[o].size(), 0u) << f.why << " " << o;
      } else {
        EXPECT_TRUE(support::vector_equal(outputs[o], before[o])) << f.why << " " << o;
      }
      if (f.shared[o]) {
        EXPECT_TRUE(support::vector_equal(holders[o], before[o])) << f.why << " " << o;
      }
    }
    EXPECT_EQ(GetParam().run(m.pos, m.connect, false, outputs[0], outputs[1]), 0) << f.why;
    EXPECT_EQ(outputs[0].size(), 48u) << f.why;
  }
}

INSTANTIATE_TEST_SUITE_P(Measure, AngleMeasure,
                         ::testing::Values(angle_measure{"solid_angles", celvane3d::solid_angles},
                                           angle_measure{"dihedral_angles",
                                                         celvane3d::dihedral_angles}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
