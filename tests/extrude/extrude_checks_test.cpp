// Codes of the three extrusions in their order of checking, inputs left alone on every refusal,
// and the recovery of the outputs when they cannot be grown.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>

#include "celvane3d.h"
#include "support/expect.h"

using namespace qorv;

namespace {

// Fills the fourth row of a triangle's column in a surface that also holds quadrilaterals.
constexpr unsigned X = NONE_ID;
// Comparisons with a NaN are false, so a check written as h <= 0 would let it through; the cases
// using it demand a refusal.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

enum class surface {
  valid,
  node_out_of_range,
  reference_out_of_range,
  five_rows,
  misplaced_none,
  empty
};

// Values are listed column by column, one face per column: the valid surface is the quadrilateral
// 0 1 2 3 and the triangle 1 4 2. The faulty ones are built against the five nodes, 0 to 4, of the
// parameterized test.
dense2D<unsigned> make_surface(surface s) {
  switch (s) {
    case surface::valid: return dense2D<unsigned>(4, 2, {0, 1, 2, 3, 1, 4, 2, X});
    case surface::node_out_of_range: return dense2D<unsigned>(4, 2, {0, 1, 2, 3, 1, 5, 2, X});
    // The very first entry is the bad one here, while node_out_of_range spoils an entry of the
    // second face, so both places are covered.
    case surface::reference_out_of_range: return dense2D<unsigned>(4, 2, {X, 1, 2, 3, 1, 4, 2, X});
    case surface::five_rows: return dense2D<unsigned>(5, 1, {0, 1, 2, 3, 4});
    // A missing node is accepted in the last row only; here a real node follows it.
    case surface::misplaced_none: return dense2D<unsigned>(4, 1, {0, 1, X, 3});
    case surface::empty: return dense2D<unsigned>(4, 0);
  }
  return {};
}

using call = std::function<int(dense2D<double>&, const dense2D<unsigned>&, dense2D<unsigned>&)>;

// One refused or empty call. The defaults describe acceptable arguments, so a case spells out only
// what it spoils, though an earlier field must be written to reach a later one.
struct check_case {
  const char* name;
  int expected;
  call run;
  surface connectS = surface::valid;
  unsigned pos_rows = 3;
  bool connectV_filled = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const check_case& c, std::ostream* os) { *os << c.name; }

// No node of the test surface coincides with center, so a case that wants a degenerate rotation
// has to pass its own centre or axis.
const vector_fixed<double, 3> up{0, 0, 1}, zero{0, 0, 0}, center{0.5, 0.5, -1}, turn{0, 0, 1};

// The closure copies h0, h1 and dir, so it stays valid after the arguments are gone; the matrices
// come in only when the test runs it.
call translate(double h0, double h1, const vector_fixed<double, 3>& dir = up) {
  return [=](dense2D<double>& p, const dense2D<unsigned>& s, dense2D<unsigned>& v) {
    return celvane3d::extrude_translate(p, s, dir, h0, h1, false, v);
  };
}
call translate_layers(unsigned n, const vector_fixed<double, 3>& dir = up) {
  return [=](dense2D<double>& p, const dense2D<unsigned>& s, dense2D<unsigned>& v) {
    return celvane3d::extrude_translate(p, s, dir, n, v);
  };
}
call rotate(double h0, double h1) {
  return [=](dense2D<double>& p, const dense2D<unsigned>& s, dense2D<unsigned>& v) {
    return celvane3d::extrude_rotate(p, s, center, turn, h0, h1, true, v);
  };
}
// Centre and axis can be replaced: with centre zero, node 0 of the surface sits exactly on it,
// which must give -5 just as a zero axis does.
call rotate_layers(unsigned n, const vector_fixed<double, 3>& c = center,
                   const vector_fixed<double, 3>& axis = turn) {
  return [=](dense2D<double>& p, const dense2D<unsigned>& s, dense2D<unsigned>& v) {
    return celvane3d::extrude_rotate(p, s, c, axis, n, v);
  };
}
call spiral(double h0, double h1) {
  return [=](dense2D<double>& p, const dense2D<unsigned>& s, dense2D<unsigned>& v) {
    return celvane3d::extrude_spiral(p, s, center, turn, up, h0, h1, false, v);
  };
}
call spiral_layers(unsigned n, const vector_fixed<double, 3>& dir = up) {
  return [=](dense2D<double>& p, const dense2D<unsigned>& s, dense2D<unsigned>& v) {
    return celvane3d::extrude_spiral(p, s, center, turn, dir, n, v);
  };
}

class ExtrusionChecks : public ::testing::TestWithParam<check_case> {};

TEST_P(ExtrusionChecks, ReturnTheirCodeAndLeaveEveryArgumentAlone) {
  const check_case& c = GetParam();
  dense2D<double> pos(c.pos_rows, 5);  // the unit square and a node beyond it
  const double xy[5][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0.5, 0}};
  // With two rows the z coordinate is simply dropped. pos_rows must not exceed 3, the width of xy.
  for (unsigned j = 0; j < 5; ++j)
    for (unsigned i = 0; i < c.pos_rows; ++i) pos(i, j) = xy[j][i];
  const dense2D<unsigned> connectS = make_surface(c.connectS);
  dense2D<unsigned> connectV =
      c.connectV_filled ? dense2D<unsigned>(8, 1, 0u) : dense2D<unsigned>();
  // Copies are taken before the call because pos and connectV are handed over by non-const
  // reference.
  const dense2D<double> pos_before = support::snapshot(pos);
  const dense2D<unsigned> connectS_before = support::snapshot(connectS);
  const dense2D<unsigned> connectV_before = support::snapshot(connectV);

  // Code 0 appears in the table only for an empty surface or zero layers, where leaving everything
  // unchanged is the right result, so the same comparisons serve both outcomes.
  EXPECT_EQ(c.run(pos, connectS, connectV), c.expected);
  EXPECT_TRUE(support::matrix_equal(pos, pos_before));
  EXPECT_TRUE(support::matrix_equal(connectS, connectS_before));
  EXPECT_TRUE(support::matrix_equal(connectV, connectV_before));
}

// Many cases spoil several arguments at once, and the expected code shows which check comes first.
// In translate_h0_zero, h0 is 0, h1 is -1 and connectV is filled; -4 proves that h0 is examined
// before h1 (-5) and connectV (-7). Moving a check therefore changes results here. Short and long
// forms share codes: a filled connectV gives -7 in both translations and -8 in both rotations.
// Case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Extrude, ExtrusionChecks,
    ::testing::Values(
        // extrude_translate, long then short form
        check_case{"translate_empty_surface_first", 0, translate(-1, -1), surface::empty, 2, true},
        check_case{"translate_node_out_of_range", -2, translate(-1, -1),
                   surface::node_out_of_range},
        check_case{"translate_five_rows", -2, translate(0.1, 0.1), surface::five_rows},
        check_case{"translate_misplaced_none", -2, translate(0.1, 0.1), surface::misplaced_none},
        check_case{"translate_h0_zero", -4, translate(0, -1), surface::valid, 3, true},
        check_case{"translate_h1_zero", -5, translate(0.1, 0), surface::valid, 3, true},
        check_case{"translate_h1_nan", -5, translate(0.1, nan)},
        check_case{"translate_connectV_filled", -7, translate(0.1, 0.2), surface::valid, 3, true},
        check_case{"translate_too_many_layers", -199, translate(1e-300, 1e-300)},
        check_case{"translate_no_layers_first", 0, translate_layers(0), surface::node_out_of_range},
        check_case{"translate_short_node", -2, translate_layers(2), surface::node_out_of_range},
        check_case{"translate_short_zero_dir", -4, translate_layers(2, zero)},
        check_case{"translate_short_filled", -7, translate_layers(2), surface::valid, 3, true},
        check_case{"translate_short_too_many_layers", -199, translate_layers(0xFFFFFFFFu)},
        // extrude_rotate
        check_case{"rotate_empty_surface_first", 0, rotate(-1, -1), surface::empty, 2, true},
        check_case{"rotate_pos_rows", -1, rotate(-1, -1), surface::node_out_of_range, 2, true},
        check_case{"rotate_node_out_of_range", -2, rotate(-1, -1), surface::node_out_of_range},
        check_case{"rotate_h0_zero", -5, rotate(0, -1), surface::valid, 3, true},
        check_case{"rotate_h0_nan", -5, rotate(nan, 0.1)},
        check_case{"rotate_h1_zero", -6, rotate(0.1, 0), surface::valid, 3, true},
        check_case{"rotate_connectV_filled", -8, rotate(0.1, 0.2), surface::valid, 3, true},
        check_case{"rotate_too_many_layers", -199, rotate(1e-300, 1e-300)},
        check_case{"rotate_no_layers_first", 0, rotate_layers(0), surface::valid, 2, true},
        check_case{"rotate_short_empty_surface", 0, rotate_layers(3), surface::empty, 2, true},
        check_case{"rotate_short_pos_rows", -1, rotate_layers(3), surface::reference_out_of_range,
                   2},
        check_case{"rotate_short_reference_node", -2, rotate_layers(3),
                   surface::reference_out_of_range},
        check_case{"rotate_short_other_node", -2, rotate_layers(3), surface::node_out_of_range},
        check_case{"rotate_short_zero_axis", -5, rotate_layers(3, center, zero)},
        check_case{"rotate_short_reference_at_center", -5, rotate_layers(3, zero)},
        check_case{"rotate_short_filled", -8, rotate_layers(3), surface::valid, 3, true},
        // extrude_spiral: no check of the rows of pos
        check_case{"spiral_empty_surface_first", 0, spiral(-1, -1), surface::empty, 2, true},
        check_case{"spiral_node_out_of_range", -2, spiral(-1, -1), surface::node_out_of_range, 2},
        check_case{"spiral_h0_zero", -5, spiral(0, -1), surface::valid, 2, true},
        check_case{"spiral_h1_zero", -6, spiral(0.1, 0), surface::valid, 3, true},
        check_case{"spiral_connectV_filled", -8, spiral(0.1, 0.2), surface::valid, 2, true},
        check_case{"spiral_too_many_layers", -199, spiral(1e-300, 1e-300)},
        check_case{"spiral_no_layers_first", 0, spiral_layers(0), surface::five_rows},
        check_case{"spiral_short_zero_dir", -5, spiral_layers(3, zero)}),
    [](const auto& info) { return std::string(info.param.name); });

// A connectV of 0 rows and so many columns that C0 + n E leaves 32 bits: the resize of pos
// succeeds and is undone.
TEST(ExtrusionRecovery, ConnectivityCountPast32BitsUndoesTheGrowthOfPos) {
  const dense2D<unsigned> connectS(4, 2, {0, 1, 2, 3, 1, 4, 2, X});
  // The column count starts at 2^32 - 16. Ten layers of two faces add 20 and pass the 32-bit
  // limit, whereas the single spiral layer adds 2 and still fits, so that call must fail on the
  // resize to 8 rows, some 34 billion entries.
  const std::function<int(dense2D<double>&, dense2D<unsigned>&)> exports[] = {
      [&](dense2D<double>& p, dense2D<unsigned>& v) {
        return celvane3d::extrude_translate(p, connectS, up, 10u, v);
      },
      [&](dense2D<double>& p, dense2D<unsigned>& v) {
        return celvane3d::extrude_rotate(p, connectS, center, turn, 10u, v);
      },
      [&](dense2D<double>& p, dense2D<unsigned>& v) {
        return celvane3d::extrude_spiral(p, connectS, center, turn, up, 1u, v);  // refused resize
      }};
  for (const auto& run : exports) {
    // Fresh matrices for each function, so one recovery cannot hide another's. All nodes lie at
    // (0.5, 0.5, 0.5), on the turning axis but 1.5 away from center, and the rotation must still
    // get as far as -199.
    dense2D<double> pos(3, 5, 0.5);
    // Having no rows, it holds no entries and is not refused as filled, yet its column count
    // enters the sum.
    dense2D<unsigned> connectV(0, 0xFFFFFFF0u);
    EXPECT_EQ(run(pos, connectV), -199);
    EXPECT_TRUE(support::matrix_equal(pos, dense2D<double>(3, 5, 0.5)));
    EXPECT_EQ(connectV.rows(), 0u);
    EXPECT_EQ(connectV.cols(), 0xFFFFFFF0u);
  }
}

// pos of 0 rows and nearly 2^32 columns cannot grow: connectV, already grown, comes back with
// the rows of the output and its columns at entry.
TEST(ExtrusionRecovery, RefusedGrowthOfPosUndoesTheGrowthOfConnectV) {
  const dense2D<unsigned> connectS(4, 2, {0, 1, 2, 3, 1, 4, 2, X});
  // The rotation is left out because it checks the rows of pos and would answer -1 before growing
  // anything.
  for (bool helix : {false, true}) {
    // The huge column count also keeps the node numbers 0 to 4 in range, so the call gets past the
    // check of connectS.
    dense2D<double> pos(0, 0xFFFFFFF0u);
    dense2D<unsigned> connectV;
    const int code = helix
                         ? celvane3d::extrude_spiral(pos, connectS, center, turn, up, 2u, connectV)
                         : celvane3d::extrude_translate(pos, connectS, up, 2u, connectV);
    EXPECT_EQ(code, -199);
    EXPECT_EQ(pos.rows(), 0u);
    EXPECT_EQ(pos.cols(), 0xFFFFFFF0u);
    // Eight is twice the four rows of connectS. The matrix is empty again but keeps this new row
    // count, so a caller must not expect the shape it passed in.
    EXPECT_EQ(connectV.rows(), 8u);
    EXPECT_EQ(connectV.cols(), 0u);
  }
}

// The row count of pos is not examined by extrude_translate: a 2-row pos is resized to 3 rows
// before the connectivity fails, and the recovery keeps its current rows with z = 0.
TEST(ExtrusionRecovery, TwoRowPosKeepsItsNewZeroRow) {
  // A surface of three rows holds triangles only and needs no filler entry.
  const dense2D<unsigned> connectS(3, 1, {0, 1, 2});
  dense2D<double> pos(2, 3, {1, 2, 3, 4, 5, 6});
  // One layer of one triangle adds a single column: 0xFFFFFFFF + 1 no longer fits in 32 bits.
  dense2D<unsigned> connectV(0, 0xFFFFFFFFu);
  EXPECT_EQ(celvane3d::extrude_translate(pos, connectS, up, 1u, connectV), -199);
  // The points (1, 2), (3, 4) and (5, 6) each gain a zero z; the columns return to three, but the
  // row count stays at 3.
  EXPECT_TRUE(support::matrix_equal(pos, dense2D<double>(3, 3, {1, 2, 0, 3, 4, 0, 5, 6, 0})));
  EXPECT_EQ(connectV.cols(), 0xFFFFFFFFu);
}

}  // namespace
