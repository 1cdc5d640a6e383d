// interpolate (matrix and vector fields) and interpolate_metrics (anisotropic and isotropic,
// with and without a node list) on small background meshes: consistent ones (positive
// tetrahedra, true adjacency and ancestors) and hostile ones (node numbers past the node count,
// neighbours and ancestors pointing anywhere, coincident nodes, NaN and infinite coordinates,
// wrong row counts and sizes). Checked: codes in check order; a failed check changes nothing;
// the inputs never change; a call changes only the values of listed nodes without an
// ancestor, and an isotropic size only to a positive finite one. On a consistent mesh whose
// vertices lie on the grid of quarters (so every orientation is exact), a linear field is
// reproduced at every node that takes a value, and every listed node without an ancestor that
// lies inside a positive tetrahedron (by barycentric coordinates computed here) takes one;
// a trailing byte moves the unused nodes to random interior points of the tetrahedra.
#include <algorithm>

#include "fuzz_geometry.h"

namespace {

using namespace qorv;
using fuzz::input;

// Positive orientation, the adjacency by shared faces and one incident element per node (only
// for the nodes the input marks as background nodes).
void make_consistent(input& in, const dense2D<double>& pos, dense2D<unsigned>& connectM,
                     dense2D<unsigned>& neighbors, dense1D<unsigned>& ancestors) {
  const unsigned E = connectM.cols();
  for (unsigned e = 0; e < E; ++e) {
    unsigned* c = connectM.column(e);
    const std::vector<fuzz::point> x = fuzz::points_of(pos, c, 4);
    if (fuzz::det3(fuzz::minus(x[0], x[3]), fuzz::minus(x[1], x[3]), fuzz::minus(x[2], x[3])) < 0)
      std::swap(c[0], c[1]);
  }
  // The adjacency, or none where three faces share their nodes (no adjacency describes it).
  if (celvane3d::tet_neighbors(connectM, neighbors) != 0) neighbors = dense2D<unsigned>(4, E, NONE_ID);
  FUZZ_CHECK(celvane3d::tet_ancestors(connectM, ancestors.size(), ancestors) == 0);
  // Some nodes are to be interpolated: drop their ancestor.
  for (unsigned v = 0; v < ancestors.size(); ++v)
    if (in.byte() % 3 == 0) ancestors[v] = NONE_ID;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input in(data, size);
  // 0, 1: interpolate on a matrix or vector field; 2, 3: anisotropic metrics with or without
  // a node list; 4, 5: isotropic sizes with or without a node list.
  const unsigned form = in.small(5);
  const bool keep_valid = in.flag();
  const bool consistent = in.byte() < 160;
  const unsigned N = in.small(12);
  fuzz::framed_matrix<double> pos = fuzz::make_pos(in, consistent ? 3 : in.rows(3), N);
  const unsigned E = in.small(8);
  fuzz::framed_matrix<unsigned> connectM = fuzz::make_connect(
      in, consistent || N == 0 ? 4 : in.rows(4), E, consistent && N > 0 ? N : N + 1);
  if (consistent && N > 0)
    for (unsigned e = 0; e < E; ++e)
      for (unsigned r = 0; r < 4; ++r) connectM.m(r, e) %= N;
  const bool consistent_now = consistent && N > 0 && connectM.m.rows() == 4;
  fuzz::framed_matrix<unsigned> neighbors =
      fuzz::make_connect(in, consistent_now ? 4 : in.rows(4), consistent_now ? E : in.rows(E), E);
  dense1D<unsigned> ancestors =
      fuzz::make_vector<unsigned>(consistent_now ? N : in.rows(N), [&] { return in.node(E); });
  if (consistent_now && neighbors.m.cols() == E)
    make_consistent(in, pos.m, connectM.m, neighbors.m, ancestors);
  dense1D<unsigned> nodes = fuzz::make_vector<unsigned>(in.small(6), [&] { return in.node(N); });
  const bool with_list = form == 0 || form == 1 || form == 2 || form == 4;
  if (!with_list) nodes = dense1D<unsigned>();

  // The field or metrics: usually one column (entry) per node.
  const unsigned field_cols = in.byte() < 220 ? N : in.rows(N);
  fuzz::framed_matrix<double> matrix_field;
  dense1D<double> vector_field;
  if (form == 0 || form == 2 || form == 3) {
    const unsigned rows = form == 0 ? in.small(3) : in.rows(6);
    matrix_field = fuzz::make_matrix<double>(in, rows, field_cols, [&] {
      return form == 0 || in.byte() > 200 ? in.coordinate() : (in.byte() % 5) * 0.5;
    });
  } else {
    vector_field = fuzz::make_vector<double>(field_cols, [&] { return in.coordinate(); });
  }

  // A linear field must be reproduced wherever a node is located. Checked on grid coordinates
  // (multiples of 1/4), where every orientation is computed exactly: with a subnormal
  // coordinate a flat tetrahedron can round to a tiny positive volume and pass for usable,
  // which the location rule allows.
  bool linear = form == 0 && consistent_now && matrix_field.m.rows() > 0 &&
                matrix_field.m.cols() == N && in.flag();
  std::vector<bool> vertex(N, false);
  for (unsigned e = 0; e < E && linear; ++e)
    for (unsigned r = 0; r < 4; ++r) vertex[connectM.m(r, e)] = true;
  for (unsigned v = 0; v < N && linear; ++v)
    for (unsigned i = 0; i < 3; ++i) {
      const double x = pos.m(i, v);
      linear = linear && std::fabs(x) < 1e3 && (!vertex[v] || 4 * x == std::floor(4 * x));
    }
  // Unused nodes moved inside positive tetrahedra (a trailing byte), listed, without ancestor.
  if (linear && E > 0 && in.byte() % 4 == 1 && ancestors.size() == N) {
    std::vector<unsigned> list(nodes.begin(), nodes.end());
    for (unsigned v = 0; v < N; ++v) {
      if (vertex[v]) continue;
      const unsigned* c = connectM.m.column(in.byte() % E);
      double w[4], sum = 0;
      for (double& x : w) sum += x = 1 + in.byte();
      for (unsigned i = 0; i < 3; ++i) {
        double x = 0;
        for (unsigned k = 0; k < 4; ++k) x += w[k] / sum * pos.m(i, c[k]);
        pos.m(i, v) = x;
      }
      ancestors[v] = NONE_ID;
      list.push_back(v);
    }
    nodes = dense1D<unsigned>(unsigned(list.size()));
    std::copy(list.begin(), list.end(), nodes.begin());
  }
  const auto linear_value = [&](unsigned v) {
    return pos.m(0, v) + 2 * pos.m(1, v) - 3 * pos.m(2, v) + 0.5;
  };
  // Nodes no tetrahedron uses start off the linear field, so that one left unlocated shows.
  if (linear)
    for (unsigned v = 0; v < N; ++v) matrix_field.m(0, v) = linear_value(v) + (vertex[v] ? 0 : 1000);

  // Expected code; the forms without a list use 0 .. N - 1.
  int expected = 0;
  const unsigned listed = with_list ? nodes.size() : N;
  if (listed != 0) {
    if (pos.m.rows() != 3)
      expected = -1;
    else if (connectM.m.rows() != 4)
      expected = -2;
    else if (neighbors.m.rows() != 4 || neighbors.m.cols() != connectM.m.cols())
      expected = -3;
    else if (ancestors.size() != N)
      expected = -4;
    else if ((form == 0 && matrix_field.m.cols() != N) ||
             ((form == 1 || form >= 4) && vector_field.size() != N) ||
             ((form == 2 || form == 3) &&
              (matrix_field.m.cols() != N || matrix_field.m.rows() != 6)))
      expected = -5;
    else if (with_list && !celvane::check_IDs(nodes, N))
      expected = -6;
  }

  const fuzz::snapshot<double> pos_before(pos.m), field_before(matrix_field.m);
  const fuzz::snapshot<unsigned> connectM_before(connectM.m), neighbors_before(neighbors.m);
  const fuzz::vector_snapshot<unsigned> ancestors_before(ancestors), nodes_before(nodes);
  const fuzz::vector_snapshot<double> vector_before(vector_field);
  int code = 0;
  switch (form) {
    case 0:
      code =
          celvane3d::interpolate(pos.m, connectM.m, neighbors.m, ancestors, matrix_field.m, nodes);
      break;
    case 1:
      code = celvane3d::interpolate(pos.m, connectM.m, neighbors.m, ancestors, vector_field, nodes);
      break;
    case 2:
      code = celvane3d::interpolate_metrics(pos.m, connectM.m, neighbors.m, ancestors,
                                            matrix_field.m, nodes, keep_valid);
      break;
    case 3:
      code = celvane3d::interpolate_metrics(pos.m, connectM.m, neighbors.m, ancestors,
                                            matrix_field.m, keep_valid);
      break;
    case 4:
      code = celvane3d::interpolate_metrics(pos.m, connectM.m, neighbors.m, ancestors, vector_field,
                                            nodes, keep_valid);
      break;
    default:
      code = celvane3d::interpolate_metrics(pos.m, connectM.m, neighbors.m, ancestors, vector_field,
                                            keep_valid);
      break;
  }

  FUZZ_CHECK(code == expected);
  FUZZ_CHECK(pos_before.same(pos.m) && connectM_before.same(connectM.m) &&
             neighbors_before.same(neighbors.m));
  FUZZ_CHECK(ancestors_before.same(ancestors) && nodes_before.same(nodes));
  pos.check_guards();
  connectM.check_guards();
  neighbors.check_guards();
  matrix_field.check_guards();
  if (code != 0 || listed == 0) {
    FUZZ_CHECK(field_before.same(matrix_field.m) && vector_before.same(vector_field));
    return 0;
  }
  // Only listed nodes without an ancestor may take new values.
  std::vector<bool> may_change(N, false);
  for (unsigned k = 0; k < listed; ++k) {
    const unsigned h = with_list ? nodes[k] : k;
    may_change[h] = ancestors[h] == NONE_ID;
  }
  if (form == 0 || form == 2 || form == 3) {
    FUZZ_CHECK(matrix_field.m.rows() == field_before.rows && matrix_field.m.cols() == N);
    for (unsigned j = 0; j < N; ++j)
      if (!may_change[j])
        for (unsigned i = 0; i < field_before.rows; ++i) {
          const double a = matrix_field.m(i, j), b = field_before.at(i, j);
          FUZZ_CHECK(std::memcmp(&a, &b, sizeof a) == 0);
        }
    if (linear && std::getenv("FUZZ_DUMP") != nullptr) {
      for (unsigned v = 0; v < N; ++v)
        std::fprintf(stderr, "node %u (%.17g %.17g %.17g) anc %u value %.17g want %.17g\n", v,
                     pos.m(0, v), pos.m(1, v), pos.m(2, v), ancestors[v], matrix_field.m(0, v),
                     linear_value(v));
      for (unsigned e = 0; e < E; ++e)
        std::fprintf(stderr, "tet %u: %u %u %u %u\n", e, connectM.m(0, e), connectM.m(1, e),
                     connectM.m(2, e), connectM.m(3, e));
    }
    for (unsigned j = 0; j < N && linear; ++j)
      if (matrix_field.m(0, j) != field_before.at(0, j))
        FUZZ_CHECK(std::fabs(matrix_field.m(0, j) - linear_value(j)) <=
                   1e-9 * (1 + std::fabs(linear_value(j))));
    // Every listed node without an ancestor inside a positive tetrahedron is located.
    for (unsigned j = 0; j < N && linear; ++j) {
      if (!may_change[j]) continue;
      bool inside = false;
      const fuzz::point x = {pos.m(0, j), pos.m(1, j), pos.m(2, j)};
      for (unsigned e = 0; e < E && !inside; ++e) {
        const std::vector<fuzz::point> t = fuzz::points_of(pos.m, connectM.m.column(e), 4);
        // det(x0 - x3, x1 - x3, x2 - x3) > 0 is positive; x's weight on vertex k replaces it.
        const double whole = fuzz::det3(fuzz::minus(t[0], t[3]), fuzz::minus(t[1], t[3]),
                                        fuzz::minus(t[2], t[3]));
        if (!(whole > 0)) continue;
        double least = 1;
        for (unsigned k = 0; k < 4; ++k) {
          std::vector<fuzz::point> u = t;
          u[k] = x;
          least = std::min(least, fuzz::det3(fuzz::minus(u[0], u[3]), fuzz::minus(u[1], u[3]),
                                             fuzz::minus(u[2], u[3])) / whole);
        }
        inside = least > 1e-3;
      }
      if (inside)
        FUZZ_CHECK(std::fabs(matrix_field.m(0, j) - linear_value(j)) <=
                   1e-9 * (1 + std::fabs(linear_value(j))));
    }
  } else {
    FUZZ_CHECK(vector_field.size() == N);
    for (unsigned j = 0; j < N; ++j) {
      const double a = vector_field[j], b = vector_before.content[j];
      if (!may_change[j]) {
        FUZZ_CHECK(std::memcmp(&a, &b, sizeof a) == 0);
      } else if (form >= 4 && std::memcmp(&a, &b, sizeof a) != 0) {
        FUZZ_CHECK(a > 0 && a < 1.7976931348623157e308);           // a new size is valid
        if (keep_valid) FUZZ_CHECK(!(b > 0 && std::isfinite(b)));  // a valid one is kept
      }
    }
  }
  return 0;
}
