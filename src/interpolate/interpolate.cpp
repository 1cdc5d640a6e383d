// Linear interpolation of nodal fields onto nodes inside a background mesh of tetrahedra.

#include <algorithm>

#include "celvane3d.h"
#include "interpolate/point_locator.h"

namespace qorv::celvane3d {
namespace {

// The checks shared by both forms, in contract order; field_count is the columns (or size) of
// the field.
int check_arguments(const dense2D<double>& pos, const dense2D<unsigned>& connectM,
                    const dense2D<unsigned>& neighbors, const dense1D<unsigned>& ancestors,
                    unsigned field_count, const dense1D<unsigned>& nodes) {
  if (pos.rows() != 3) return -1;
  if (connectM.rows() != 4) return -2;
  if (neighbors.rows() != 4 || neighbors.cols() != connectM.cols()) return -3;
  if (ancestors.size() != pos.cols()) return -4;
  if (field_count != pos.cols()) return -5;
  if (!celvane::check_IDs(nodes, pos.cols())) return -6;
  return 0;
}

}  // namespace

int interpolate(const dense2D<double>& pos, const dense2D<unsigned>& connectM,
                const dense2D<unsigned>& neighbors, const dense1D<unsigned>& ancestors,
                dense2D<double>& field, const dense1D<unsigned>& nodes) {
  if (nodes.empty()) return 0;
  const int code = check_arguments(pos, connectM, neighbors, ancestors, field.cols(), nodes);
  if (code != 0) return code;
  const unsigned R = field.rows();
  if (R == 0) return 0;  // no values to write: locating would change nothing
  point_locator locator(pos, connectM, neighbors, ancestors);
  locate_nodes(
      locator, pos, ancestors, nodes, [](unsigned) { return false; },
      [&](unsigned h, unsigned e) {
        const unsigned* u = connectM.column(e);
        double lambda[3];
        locator.barycentric_coordinates(e, pos.column(h), lambda);
        const double lambda3 = 1.0 - ((lambda[0] + lambda[1]) + lambda[2]);
        // The node may be a vertex of its own element when the ancestors say so wrongly: rows
        // are read from the four source columns before they are written, a block at a time
        // (a block of rows is written only after it was read), so no allocation is needed.
        constexpr unsigned block = 64;
        double F[4][block];
        double* out = field.column(h);
        for (unsigned i0 = 0; i0 < R; i0 += block) {
          const unsigned n = std::min(block, R - i0);
          for (unsigned k = 0; k < 4; ++k)
            std::copy(field.column(u[k]) + i0, field.column(u[k]) + i0 + n, F[k]);
          for (unsigned i = 0; i < n; ++i)
            out[i0 + i] = (lambda[0] * F[0][i] + lambda[1] * F[1][i]) +
                          (lambda[2] * F[2][i] + lambda3 * F[3][i]);
        }
      },
      [&](unsigned h, unsigned e) { prefetch_values(connectM, field, h, e); });
  return 0;
}

int interpolate(const dense2D<double>& pos, const dense2D<unsigned>& connectM,
                const dense2D<unsigned>& neighbors, const dense1D<unsigned>& ancestors,
                dense1D<double>& field, const dense1D<unsigned>& nodes) {
  if (nodes.empty()) return 0;
  const int code = check_arguments(pos, connectM, neighbors, ancestors, field.size(), nodes);
  if (code != 0) return code;
  point_locator locator(pos, connectM, neighbors, ancestors);
  locate_nodes(
      locator, pos, ancestors, nodes, [](unsigned) { return false; },
      [&](unsigned h, unsigned e) {
        const unsigned* u = connectM.column(e);
        double lambda[3];
        locator.barycentric_coordinates(e, pos.column(h), lambda);
        const double lambda3 = 1.0 - ((lambda[0] + lambda[1]) + lambda[2]);
        field[h] = (lambda[0] * field[u[0]] + lambda[1] * field[u[1]]) +
                   (lambda[2] * field[u[2]] + lambda3 * field[u[3]]);
      },
      [&](unsigned h, unsigned e) { prefetch_values(connectM, field, h, e); });
  return 0;
}

}  // namespace qorv::celvane3d
