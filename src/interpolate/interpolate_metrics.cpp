// Interpolation of anisotropic metrics and isotropic sizes onto nodes inside a background mesh.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "celvane3d.h"
#include "frame/lapack.h"
#include "interpolate/metric_law.h"
#include "interpolate/point_locator.h"

namespace qorv::celvane3d {
namespace {

// The checks shared by all forms, in contract order; metrics_ok is the shape test of metrics.
int check_arguments(const dense2D<double>& pos, const dense2D<unsigned>& connectM,
                    const dense2D<unsigned>& neighbors, const dense1D<unsigned>& ancestors,
                    bool metrics_ok, const dense1D<unsigned>& nodes) {
  if (pos.rows() != 3) return -1;
  if (connectM.rows() != 4) return -2;
  if (neighbors.rows() != 4 || neighbors.cols() != connectM.cols()) return -3;
  if (ancestors.size() != pos.cols()) return -4;
  if (!metrics_ok) return -5;
  if (!celvane::check_IDs(nodes, pos.cols())) return -6;
  return 0;
}

// Smallest eigenvalue above 0. The status of the solver is not examined: after a failure (a
// metric holding infinities or NaNs) the eigenvalues it left decide, starting from zeros.
bool positive_definite(const double* metric) {
  double packed[6], w[3] = {0.0, 0.0, 0.0}, z[1] = {0.0}, work[9];
  std::memcpy(packed, metric, sizeof(packed));
  int info = 0;
  lapack::dspev('N', 'U', 3, packed, w, z, 1, work, info);
  return w[0] > 0.0 && w[1] > 0.0 && w[2] > 0.0;
}

dense1D<unsigned> all_nodes(unsigned n) {
  dense1D<unsigned> nodes(n);
  for (unsigned i = 0; i < n; ++i) nodes[i] = i;
  return nodes;
}

}  // namespace

int interpolate_metrics(const dense2D<double>& pos, const dense2D<unsigned>& connectM,
                        const dense2D<unsigned>& neighbors, const dense1D<unsigned>& ancestors,
                        dense2D<double>& metrics, const dense1D<unsigned>& nodes, bool keep_valid) {
  if (nodes.empty()) return 0;
  const bool metrics_ok = metrics.cols() == pos.cols() && metrics.rows() == 6;
  const int code = check_arguments(pos, connectM, neighbors, ancestors, metrics_ok, nodes);
  if (code != 0) return code;
  point_locator locator(pos, connectM, neighbors, ancestors);
  locate_nodes(
      locator, pos, ancestors, nodes,
      [&](unsigned h) { return keep_valid && positive_definite(metrics.column(h)); },
      [&](unsigned h, unsigned e) {
        const unsigned* u = connectM.column(e);
        double lambda[3];
        locator.barycentric_coordinates(e, pos.column(h), lambda);
        double M[4][6];  // read now, so a node that is its own source still sees its old metric
        for (unsigned v = 0; v < 4; ++v) std::memcpy(M[v], metrics.column(u[v]), sizeof(M[v]));
        double result[6];
        if (interpolate_metric_4(lambda[0], lambda[1], lambda[2], M[0], M[1], M[2], M[3], result))
          std::memcpy(metrics.column(h), result, sizeof(result));
      },
      [&](unsigned h, unsigned e) { prefetch_values(connectM, metrics, h, e); });
  return 0;
}

int interpolate_metrics(const dense2D<double>& pos, const dense2D<unsigned>& connectM,
                        const dense2D<unsigned>& neighbors, const dense1D<unsigned>& ancestors,
                        dense2D<double>& metrics, bool keep_valid) {
  if (pos.cols() == 0) return 0;
  return interpolate_metrics(pos, connectM, neighbors, ancestors, metrics, all_nodes(pos.cols()),
                             keep_valid);
}

int interpolate_metrics(const dense2D<double>& pos, const dense2D<unsigned>& connectM,
                        const dense2D<unsigned>& neighbors, const dense1D<unsigned>& ancestors,
                        dense1D<double>& metrics, const dense1D<unsigned>& nodes, bool keep_valid) {
  if (nodes.empty()) return 0;
  const int code =
      check_arguments(pos, connectM, neighbors, ancestors, metrics.size() == pos.cols(), nodes);
  if (code != 0) return code;
  point_locator locator(pos, connectM, neighbors, ancestors);
  locate_nodes(
      locator, pos, ancestors, nodes,
      [&](unsigned h) { return keep_valid && metrics[h] > 0.0 && std::isfinite(metrics[h]); },
      [&](unsigned h, unsigned e) {
        const unsigned* u = connectM.column(e);
        double lambda[3];
        locator.barycentric_coordinates(e, pos.column(h), lambda);
        const double lambda3 = 1.0 - ((lambda[0] + lambda[1]) + lambda[2]);
        const double s = (lambda[0] * metrics[u[0]] + lambda[1] * metrics[u[1]]) +
                         (lambda[2] * metrics[u[2]] + lambda3 * metrics[u[3]]);
        if (s > 0.0 && s < DBL_MAX) metrics[h] = s;  // only the result is examined
      },
      [&](unsigned h, unsigned e) { prefetch_values(connectM, metrics, h, e); });
  return 0;
}

int interpolate_metrics(const dense2D<double>& pos, const dense2D<unsigned>& connectM,
                        const dense2D<unsigned>& neighbors, const dense1D<unsigned>& ancestors,
                        dense1D<double>& metrics, bool keep_valid) {
  if (pos.cols() == 0) return 0;
  return interpolate_metrics(pos, connectM, neighbors, ancestors, metrics, all_nodes(pos.cols()),
                             keep_valid);
}

}  // namespace qorv::celvane3d
