// Single-type conversions: row counts, the mapping of their arguments and codes onto the
// mixed conversion, and the short forms.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "celvane3d.h"
#include "convert/conversion_checks.h"
#include "support/expect.h"
#include "support/meshes.h"

using namespace qorv;

namespace {

// Runs the four single-type conversions on small meshes and compares the resulting matrices and
// return codes with expected ones. Two parameter tables carry most of the cases: a table entry
// pairs a function that builds a mesh with lambdas that fix the counts, and a shared test body
// builds the mesh, makes the call and compares. Conversions change positions and connectivity in
// place, so the bodies build a second mesh or take snapshots before the call. Two further tests
// cover nodes shared between elements and nodes the caller supplies. The empty matrix declared
// here fills the optional slots a case does not use.
const dense2D<unsigned> none;

// One call of a single-type export on a mesh, with its counts and optional matrices.
struct single_call {
  support::mesh mesh;
  std::function<int(dense2D<double>&, dense2D<unsigned>&, const dense2D<unsigned>& Q,
                    const dense2D<unsigned>& T, const dense2D<unsigned>& E)>
      run;
  dense2D<unsigned> Q, T, E;
};

struct rows_case {
  const char* name;
  std::function<support::mesh()> make;
  // Calls the overload without optional matrices; the long form below passes the same counts and
  // an empty matrix in each optional slot, so both must give the same mesh.
  std::function<int(dense2D<double>&, dense2D<unsigned>&)> short_form;
  std::function<int(dense2D<double>&, dense2D<unsigned>&)> long_form_empty;
  unsigned rows;
  // Expected growth of pos in columns. The table's meshes hold one element, so no created node is
  // shared and this equals rows minus the corner rows: 10 - 4 = 6 for the quadratic tetrahedron.
  unsigned new_nodes;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in messages; without
// it the parameter would appear as raw bytes.
void PrintTo(const rows_case& c, std::ostream* os) { *os << c.name; }

class SingleTypeRows : public ::testing::TestWithParam<rows_case> {};

TEST_P(SingleTypeRows, GivesTheRowsOfTheTypeAndTheShortFormEqualsTheLong) {
  const rows_case& c = GetParam();
  // Each form needs its own mesh, because a call rewrites both matrices it is given.
  support::mesh a = c.make(), b = c.make();
  // Read before the call, which appends the created nodes to pos.
  const unsigned N = a.pos.cols();
  ASSERT_EQ(c.short_form(a.pos, a.connect), 0);
  ASSERT_EQ(c.long_form_empty(b.pos, b.connect), 0);
  EXPECT_EQ(a.connect.rows(), c.rows);
  EXPECT_EQ(a.pos.cols(), N + c.new_nodes);
  EXPECT_TRUE(support::matrix_equal(a.pos, b.pos));
  EXPECT_TRUE(support::matrix_equal(a.connect, b.connect));
  // Checking one mesh is enough, since the other has just been compared with it.
  support::expect_no_duplicate_points(a.pos);
}

using celvane3d::convert_H8;
using celvane3d::convert_P5;
using celvane3d::convert_TH4;
using celvane3d::convert_W6;
using D = dense2D<double>;
using U = dense2D<unsigned>;

support::mesh unit_TH4_4rows() { return support::unit_TH4(); }
support::mesh cube() { return support::unit_cube_H8(); }

// Counts follow the connectivity in the order edge, quadrangle face, triangle face, interior,
// leaving out the faces a type lacks. The 21-row wedge is 6 corners + 9 edges + 3 quadrangles + 2
// triangles + 1 interior. The last case has 2 nodes per edge, 4 per face and 8 inside: 8 + 12 * 2
// + 6 * 4 + 8 = 64 rows, 56 of them new nodes.
INSTANTIATE_TEST_SUITE_P(
    ConvertSingle, SingleTypeRows,
    ::testing::Values(
        rows_case{"TH4_quadratic", unit_TH4_4rows,
                  [](D& p, U& c) { return convert_TH4(p, c, 1, 0, 0); },
                  [](D& p, U& c) { return convert_TH4(p, c, 1, 0, 0, none, none); }, 10, 6},
        rows_case{"TH4_fifteen_nodes", unit_TH4_4rows,
                  [](D& p, U& c) { return convert_TH4(p, c, 1, 1, 1); },
                  [](D& p, U& c) { return convert_TH4(p, c, 1, 1, 1, none, none); }, 15, 11},
        rows_case{"H8_27_nodes", cube, [](D& p, U& c) { return convert_H8(p, c, 1, 1, 1); },
                  [](D& p, U& c) { return convert_H8(p, c, 1, 1, 1, none, none); }, 27, 19},
        rows_case{"W6_21_nodes", support::unit_W6,
                  [](D& p, U& c) { return convert_W6(p, c, 1, 1, 1, 1); },
                  [](D& p, U& c) { return convert_W6(p, c, 1, 1, 1, 1, none, none, none); }, 21,
                  15},
        rows_case{"P5_19_nodes", support::unit_P5,
                  [](D& p, U& c) { return convert_P5(p, c, 1, 1, 1, 1); },
                  [](D& p, U& c) { return convert_P5(p, c, 1, 1, 1, 1, none, none, none); }, 19,
                  14},
        rows_case{"H8_grids", support::frustum_H8,
                  [](D& p, U& c) { return convert_H8(p, c, 2, 4, 8); },
                  [](D& p, U& c) { return convert_H8(p, c, 2, 4, 8, none, none); }, 8 + 24 + 24 + 8,
                  24 + 24 + 8}),
    [](const auto& info) { return std::string(info.param.name); });

// Neighbouring tetrahedra list the same edge, possibly in opposite directions; the entity set
// sorts the two ends, so it counts once. Growth by exactly the set's size shows that no midpoint
// was made twice, and the placement check then confirms each element's edge rows point at the
// right one.
TEST(ConvertSingle, QuadraticTetrahedraOfAStructuredMeshShareTheirMidpoints) {
  support::mesh m = support::structured_TH4(2, 2, 2);
  const unsigned N = m.pos.cols();
  support::entity_sets entities;
  entities.add<celvane3d::ref_TH4>(m.connect);
  ASSERT_EQ(convert_TH4(m.pos, m.connect, 1, 0, 0), 0);
  EXPECT_EQ(m.pos.cols(), N + entities.edges.size());
  support::expect_entity_nodes_placed<celvane3d::ref_TH4>(m.pos, m.connect, {1, 0, 0, 0, 0, 0, 0});
}

// The caller's bottom quadrangle with its edge nodes 8-11 and centre 12 (positions off the
// midpoints): the cube lists them in its bottom edge and face rows and nothing moves them.
TEST(ConvertSingle, HexahedronReusesAGivenQuadrangleAndItsEdges) {
  support::mesh m = support::unit_cube_H8();
  D pos(3, 13);
  // Columns 0-7 copy the cube; the caller's nodes get made-up places, such as (0.8, 0.81, 0.82)
  // for node 8, so a conversion that recomputed them as midpoints would fail the last comparison.
  for (unsigned j = 0; j < 13; ++j)
    for (unsigned i = 0; i < 3; ++i) pos(i, j) = j < 8 ? m.pos(i, j) : 0.1 * j + 0.01 * i;
  // One node per edge and one per face need 4 + 4 + 1 = 9 rows: corners, edge nodes, centre.
  const U Q(9, 1, {0, 1, 2, 3, 8, 9, 10, 11, 12});
  const D before = support::snapshot(pos);
  ASSERT_EQ(convert_H8(pos, m.connect, 1, 1, 0, Q, none), 0);
  EXPECT_EQ(pos.cols(), 13u + 8 + 5);  // the other 8 edges and 5 faces
  for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(m.connect(8 + k, 0), 8 + k);  // edges 0-3: bottom
  // Face rows start after 8 corners and 12 edge nodes, so face 4 is row 24.
  EXPECT_EQ(m.connect(8 + 12 + 4, 0), 12u);                                // face 4: bottom
  EXPECT_TRUE(support::matrix_equal(pos.sub_matrix(0, 0, 3, 13), before));
}

// ---- Codes keep the numbering of the mixed conversion.

struct code_case {
  const char* name;
  std::function<support::mesh()> make;
  std::function<int(D&, U&)> call;
  // Expected return value: 0 when there is nothing to convert, negative on failure.
  int code;
};
void PrintTo(const code_case& c, std::ostream* os) { *os << c.name; }

class SingleTypeCodes : public ::testing::TestWithParam<code_case> {};

// The snapshots are taken after the case has built its faulty mesh, so the comparison is with the
// exact input of the call, also for the case that returns 0.
TEST_P(SingleTypeCodes, MapOntoTheMixedConversionAndChangeNothing) {
  const code_case& c = GetParam();
  support::mesh m = c.make();
  const D pos = support::snapshot(m.pos);
  const U connect = support::snapshot(m.connect);
  EXPECT_EQ(c.call(m.pos, m.connect), c.code);
  EXPECT_TRUE(support::matrix_equal(m.pos, pos));
  EXPECT_TRUE(support::matrix_equal(m.connect, connect));
}

// Keeps the column count, so every node number stays in range and only the row count of pos is
// wrong. The mesh is taken by value and handed back changed.
support::mesh bad_pos(support::mesh m) {
  m.pos = D(2, m.pos.cols());
  return m;
}
// Uses the smallest invalid number: with 4 nodes the valid ones are 0 to 3, and 4 must already be
// refused.
support::mesh node_out_of_range(support::mesh m) {
  m.connect(0, 0) = m.pos.cols();
  return m;
}
const U bad_Q = U(4, 1, 0u);  // rows that fit no count
// With one node per edge and per triangle, 3 + 3 + 1 = 7 rows would fit. The zero entries name an
// existing node, which leaves the row count as the only fault.
const U bad_T = U(2, 1, 0u);
// An edge with one created node takes 2 + 1 = 3 rows.
const U bad_E = U(1, 1, 0u);

// A bad node gives a different code for each type: -2 for hexahedra, -3 for wedges, -4 for
// pyramids, -5 for tetrahedra. Codes -7, -8 and -9 each stand for two arguments: -7 is a bad
// triangle count or a bad Q, -8 a bad quadrangle count or a bad T, -9 a bad hexahedron interior
// count or a bad E. Each case therefore spoils one argument only, so its code can be traced to it.
INSTANTIATE_TEST_SUITE_P(
    ConvertSingle, SingleTypeCodes,
    ::testing::Values(
        code_case{"TH4_empty",
                  [] {
                    // Two rows in pos would give -1 if there were elements, as the next case
                    // shows; the 0 expected here means an empty connectivity is accepted before
                    // pos is checked.
                    return support::mesh{D(2, 0), U()};
                  },
                  [](D& p, U& c) { return convert_TH4(p, c, 1, 0, 0); }, 0},
        code_case{"TH4_pos", [] { return bad_pos(support::unit_TH4()); },
                  [](D& p, U& c) { return convert_TH4(p, c, 1, 0, 0); }, -1},
        code_case{"TH4_node_equal_to_node_count",
                  [] { return node_out_of_range(support::unit_TH4()); },
                  [](D& p, U& c) { return convert_TH4(p, c, 1, 0, 0); }, -5},
        code_case{"TH4_tri_face", support::unit_TH4,
                  [](D& p, U& c) { return convert_TH4(p, c, 1, 2, 0); }, -7},
        code_case{"TH4_interior", support::unit_TH4,
                  [](D& p, U& c) { return convert_TH4(p, c, 1, 1, 2); }, -12},
        code_case{"TH4_connectT", support::unit_TH4,
                  [](D& p, U& c) { return convert_TH4(p, c, 1, 1, 1, bad_T, none); }, -8},
        code_case{"TH4_connectE", support::unit_TH4,
                  [](D& p, U& c) { return convert_TH4(p, c, 1, 1, 1, none, bad_E); }, -9},
        code_case{"H8_pos", [] { return bad_pos(support::unit_cube_H8()); },
                  [](D& p, U& c) { return convert_H8(p, c, 1, 1, 1); }, -1},
        code_case{"H8_node", [] { return node_out_of_range(support::unit_cube_H8()); },
                  [](D& p, U& c) { return convert_H8(p, c, 1, 1, 1); }, -2},
        code_case{"H8_quad_face", support::unit_cube_H8,
                  [](D& p, U& c) { return convert_H8(p, c, 1, 3, 1); }, -8},
        code_case{"H8_interior", support::unit_cube_H8,
                  [](D& p, U& c) { return convert_H8(p, c, 1, 1, 4); }, -9},
        code_case{"H8_connectQ", support::unit_cube_H8,
                  [](D& p, U& c) { return convert_H8(p, c, 1, 1, 1, bad_Q, none); }, -7},
        code_case{"H8_connectE", support::unit_cube_H8,
                  [](D& p, U& c) { return convert_H8(p, c, 1, 1, 1, none, bad_E); }, -9},
        code_case{"W6_node", [] { return node_out_of_range(support::unit_W6()); },
                  [](D& p, U& c) { return convert_W6(p, c, 1, 1, 1, 1); }, -3},
        code_case{"W6_tri_face", support::unit_W6,
                  [](D& p, U& c) { return convert_W6(p, c, 1, 1, 2, 1); }, -7},
        code_case{"W6_quad_face", support::unit_W6,
                  [](D& p, U& c) { return convert_W6(p, c, 1, 5, 1, 1); }, -8},
        code_case{"W6_interior", support::unit_W6,
                  [](D& p, U& c) { return convert_W6(p, c, 1, 1, 1, 2); }, -10},
        code_case{"W6_connectQ", support::unit_W6,
                  [](D& p, U& c) { return convert_W6(p, c, 1, 1, 1, 1, bad_Q, none, none); }, -7},
        code_case{"W6_connectT", support::unit_W6,
                  [](D& p, U& c) { return convert_W6(p, c, 1, 1, 1, 1, none, bad_T, none); }, -8},
        code_case{"W6_connectE", support::unit_W6,
                  [](D& p, U& c) { return convert_W6(p, c, 1, 1, 1, 1, none, none, bad_E); }, -9},
        code_case{"P5_node", [] { return node_out_of_range(support::unit_P5()); },
                  [](D& p, U& c) { return convert_P5(p, c, 1, 1, 1, 1); }, -4},
        code_case{"P5_tri_face", support::unit_P5,
                  [](D& p, U& c) { return convert_P5(p, c, 1, 1, 4, 1); }, -7},
        code_case{"P5_quad_face", support::unit_P5,
                  [](D& p, U& c) { return convert_P5(p, c, 1, 8, 1, 1); }, -8},
        code_case{"P5_connectQ", support::unit_P5,
                  [](D& p, U& c) { return convert_P5(p, c, 1, 1, 1, 1, bad_Q, none, none); }, -7},
        code_case{"P5_connectT", support::unit_P5,
                  [](D& p, U& c) { return convert_P5(p, c, 1, 1, 1, 1, none, bad_T, none); }, -8},
        code_case{"P5_connectE", support::unit_P5,
                  [](D& p, U& c) { return convert_P5(p, c, 1, 1, 1, 1, none, none, bad_E); }, -9},
        // 4 + 6e wraps to 6 in 32 bits; the plain total would make a 6-row "conversion".
        code_case{"TH4_row_total_past_32_bits", support::unit_TH4,
                  [](D& p, U& c) { return convert_TH4(p, c, 0x2AAAAAAB, 0, 0); }, -199}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
