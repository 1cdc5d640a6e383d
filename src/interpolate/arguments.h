// The argument checks of the interpolations, in contract order: one rule for every form.
#ifndef CELVANE3D_INTERPOLATE_ARGUMENTS_H
#define CELVANE3D_INTERPOLATE_ARGUMENTS_H

#include "celvane3d.h"

namespace qorv::celvane3d {

/// The background's checks -1 to -4, then -5 when values_fit is false (the field, the metrics
/// or the reach of each form), then -6 for the node list.
inline int check_background(const dense2D<double>& pos, const dense2D<unsigned>& connectM,
                            const dense2D<unsigned>& neighbors, const dense1D<unsigned>& ancestors,
                            bool values_fit, const dense1D<unsigned>& nodes) {
  if (pos.rows() != 3) return -1;
  if (connectM.rows() != 4) return -2;
  if (neighbors.rows() != 4 || neighbors.cols() != connectM.cols()) return -3;
  if (ancestors.size() != pos.cols()) return -4;
  if (!values_fit) return -5;
  if (!celvane::check_IDs(nodes, pos.cols())) return -6;
  return 0;
}

/// Why the blends refuse a location: the code of check_location (0 when it passes) and the
/// entry at fault. -1: rule CR_ROWS, row the rows of connectM, bound 4. -3: CR_NOT_BELOW, col
/// the place k in the list, value elements[k], bound connectM.cols() (NONE_ID and
/// background_node pass). -5: CR_NOT_BELOW with bound n_values, either for nodes[k] itself (col
/// k) or, with in_connectM, for the vertex in row `row` of the listed element (col the element).
/// -2 and -4 are shapes and carry no entry.
struct location_fault {
  int code = 0;
  bool in_connectM = false;
  celvane::check_report report;
};

/// The checks of the blends from a location: -1 connectM, -2 the location's shapes, -3 its
/// elements, -4 the shape of the values (values_fit), -5 a listed node or a vertex of a listed
/// element not below n_values; in list order, the node before its element's vertices.
inline location_fault diagnose_location(const dense2D<unsigned>& connectM,
                                        const dense1D<unsigned>& nodes,
                                        const dense1D<unsigned>& elements,
                                        const dense2D<double>& weights, bool values_fit,
                                        unsigned n_values) {
  location_fault f;
  auto refuse = [&f](int code, unsigned row, unsigned col, unsigned value, unsigned bound) {
    f.code = code;
    f.report.rule = code == -1 ? celvane::CR_ROWS : celvane::CR_NOT_BELOW;
    f.report.row = row;
    f.report.col = col;
    f.report.value = value;
    f.report.bound = bound;
    return f;
  };
  if (connectM.rows() != 4) return refuse(-1, connectM.rows(), 0, 0, 4);
  const unsigned K = nodes.size();
  if (elements.size() != K || weights.rows() != 3 || weights.cols() != K) {
    f.code = -2;
    return f;
  }
  const unsigned E = connectM.cols();
  for (unsigned k = 0; k < K; ++k)
    if (elements[k] >= E && elements[k] != NONE_ID && elements[k] != background_node)
      return refuse(-3, 0, k, elements[k], E);
  if (!values_fit) {
    f.code = -4;
    return f;
  }
  for (unsigned k = 0; k < K; ++k) {
    if (nodes[k] >= n_values) return refuse(-5, 0, k, nodes[k], n_values);
    if (elements[k] >= E) continue;
    const unsigned* u = connectM.column(elements[k]);
    for (unsigned i = 0; i < 4; ++i)
      if (u[i] >= n_values) {
        f.in_connectM = true;
        return refuse(-5, i, elements[k], u[i], n_values);
      }
  }
  return f;
}

inline int check_location(const dense2D<unsigned>& connectM, const dense1D<unsigned>& nodes,
                          const dense1D<unsigned>& elements, const dense2D<double>& weights,
                          bool values_fit, unsigned n_values) {
  return diagnose_location(connectM, nodes, elements, weights, values_fit, n_values).code;
}

}  // namespace qorv::celvane3d

#endif  // CELVANE3D_INTERPOLATE_ARGUMENTS_H
