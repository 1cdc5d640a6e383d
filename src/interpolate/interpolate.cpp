// Linear interpolation of nodal fields onto nodes inside a background mesh of tetrahedra.

#include <algorithm>
#include <utility>

#include "celvane3d.h"
#include "interpolate/arguments.h"
#include "interpolate/point_locator.h"

namespace qorv::celvane3d {
namespace {

// Fields of a few rows, the common case (a scalar, a vector, a tensor's six entries), are
// blended with the row count known to the compiler: the rows are copied by plain loads, not
// by a call per source column.
constexpr unsigned small_fields = 9;

// Row i of the blend of the four source rows read into F.
template <unsigned Rows>
[[gnu::always_inline]] inline double blend(const double (&w)[4], const double (&F)[4][Rows],
                                           unsigned i) {
  return blend_values(w, F[0][i], F[1][i], F[2][i], F[3][i]);
}

template <unsigned R>
void blend_rows(const double* const (&source)[4], const double (&w)[4], double* out) {
  double F[4][R];
  for (unsigned k = 0; k < 4; ++k)
    // A field with rows and columns has storage: the columns are never null.
    // NOLINTNEXTLINE(clang-analyzer-core.NullDereference)
    for (unsigned i = 0; i < R; ++i) F[k][i] = source[k][i];
  for (unsigned i = 0; i < R; ++i) out[i] = blend(w, F, i);
}

template <unsigned... Rs>
void blend_small_of(unsigned R, const double* const (&source)[4], const double (&w)[4], double* out,
                    std::integer_sequence<unsigned, Rs...>) {
  ((R == Rs + 1 ? blend_rows<Rs + 1>(source, w, out) : void()), ...);
}

void blend_small(unsigned R, const double* const (&source)[4], const double (&w)[4], double* out) {
  blend_small_of(R, source, w, out, std::make_integer_sequence<unsigned, small_fields>());
}

// Column h of field from the element with vertices u and weights lambda of its nodes 0..2.
void blend_column(dense2D<double>& field, const unsigned* u, const double (&lambda)[3], unsigned h) {
  const unsigned R = field.rows();
  // The node may be a vertex of its own element when the ancestors say so wrongly: rows are
  // read from the four source columns before they are written, a block at a time (a block of
  // rows is written only after it was read), so no allocation is needed.
  const double* source[4] = {field.column(u[0]), field.column(u[1]), field.column(u[2]),
                             field.column(u[3])};
  const double weights[4] = {lambda[0], lambda[1], lambda[2], fourth_weight(lambda)};
  double* out = field.column(h);
  if (R <= small_fields) return blend_small(R, source, weights, out);
  constexpr unsigned block = 64;
  double F[4][block];
  for (unsigned i0 = 0; i0 < R; i0 += block) {
    const unsigned n = std::min(block, R - i0);
    for (unsigned k = 0; k < 4; ++k) std::copy(source[k] + i0, source[k] + i0 + n, F[k]);
    for (unsigned i = 0; i < n; ++i) out[i0 + i] = blend(weights, F, i);
  }
}

void blend_column(dense1D<double>& field, const unsigned* u, const double (&lambda)[3], unsigned h) {
  const double w[4] = {lambda[0], lambda[1], lambda[2], fourth_weight(lambda)};
  field[h] = blend_values(w, field[u[0]], field[u[1]], field[u[2]], field[u[3]]);
}

template <class Field>
int interpolate_field(const dense2D<double>& pos, const dense2D<unsigned>& connectM,
                      const dense2D<unsigned>& neighbors, const dense1D<unsigned>& ancestors,
                      Field& field, const dense1D<unsigned>& nodes) {
  if (nodes.empty()) return 0;
  const int code = check_background(pos, connectM, neighbors, ancestors,
                                    field_columns(field) == pos.cols(), nodes);
  if (code != 0) return code;
  if (field_rows(field) == 0) return 0;  // no values to write: locating would change nothing
  point_locator locator(pos, connectM, neighbors, ancestors);
  locate_nodes(
      locator, pos, ancestors, nodes, [](unsigned) { return false; },
      [&](unsigned h, unsigned e, unsigned) {
        double lambda[3];
        locator.barycentric_coordinates(e, pos.column(h), lambda);
        blend_column(field, connectM.column(e), lambda, h);
      },
      [&](unsigned h, unsigned e) { prefetch_values(connectM, field, h, e); });
  return 0;
}

template <class Field>
int blend_field(const dense2D<unsigned>& connectM, const dense1D<unsigned>& nodes,
                const dense1D<unsigned>& elements, const dense2D<double>& weights, Field& field,
                outside_values outside) {
  const int code = check_location(connectM, nodes, elements, weights, true, field_columns(field));
  if (code != 0) return code;
  if (field_rows(field) == 0) return 0;
  blend_located(connectM, nodes, elements, weights, field, [](unsigned) { return false; },
                [&](unsigned h, unsigned e, const double (&lambda)[3]) {
                  blend_column(field, connectM.column(e), lambda, h);
                },
                [&](unsigned h) {
                  if (outside == outside_values::not_a_number) set_not_a_number(field, h);
                });
  return 0;
}

}  // namespace

int interpolate(const dense2D<double>& pos, const dense2D<unsigned>& connectM,
                const dense2D<unsigned>& neighbors, const dense1D<unsigned>& ancestors,
                dense2D<double>& field, const dense1D<unsigned>& nodes) {
  return interpolate_field(pos, connectM, neighbors, ancestors, field, nodes);
}

int interpolate(const dense2D<double>& pos, const dense2D<unsigned>& connectM,
                const dense2D<unsigned>& neighbors, const dense1D<unsigned>& ancestors,
                dense1D<double>& field, const dense1D<unsigned>& nodes) {
  return interpolate_field(pos, connectM, neighbors, ancestors, field, nodes);
}

int blend(const dense2D<unsigned>& connectM, const dense1D<unsigned>& nodes,
          const dense1D<unsigned>& elements, const dense2D<double>& weights,
          dense2D<double>& field, outside_values outside) {
  return blend_field(connectM, nodes, elements, weights, field, outside);
}

int blend(const dense2D<unsigned>& connectM, const dense1D<unsigned>& nodes,
          const dense1D<unsigned>& elements, const dense2D<double>& weights,
          dense1D<double>& field, outside_values outside) {
  return blend_field(connectM, nodes, elements, weights, field, outside);
}

}  // namespace qorv::celvane3d
