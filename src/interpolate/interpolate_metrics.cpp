// Interpolation of anisotropic metrics and isotropic sizes onto nodes inside a background mesh.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "celvane3d.h"
#include "frame/lapack.h"
#include "interpolate/arguments.h"
#include "interpolate/metric_law.h"
#include "interpolate/point_locator.h"

namespace qorv::celvane3d {
namespace {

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

// Whether keep_valid keeps the metric or size of node h.
bool keeps(const dense2D<double>& metrics, unsigned h) { return positive_definite(metrics.column(h)); }
bool keeps(const dense1D<double>& sizes, unsigned h) {
  return sizes[h] > 0.0 && std::isfinite(sizes[h]);
}

// The metric of node h from the element with vertices u and weights lambda of nodes 0..2.
void blend_metric(dense2D<double>& metrics, const unsigned* u, const double (&lambda)[3],
                  unsigned h) {
  double M[4][6];  // read now, so a node that is its own source still sees its old metric
  for (unsigned v = 0; v < 4; ++v) std::memcpy(M[v], metrics.column(u[v]), sizeof(M[v]));
  double result[6];
  if (interpolate_metric_4(lambda[0], lambda[1], lambda[2], M[0], M[1], M[2], M[3], result))
    std::memcpy(metrics.column(h), result, sizeof(result));
}

void blend_metric(dense1D<double>& sizes, const unsigned* u, const double (&lambda)[3],
                  unsigned h) {
  const double w[4] = {lambda[0], lambda[1], lambda[2], fourth_weight(lambda)};
  const double s = blend_values(w, sizes[u[0]], sizes[u[1]], sizes[u[2]], sizes[u[3]]);
  if (s > 0.0 && s < DBL_MAX) sizes[h] = s;  // only the result is examined
}

bool metrics_fit(const dense2D<double>& metrics, unsigned n) {
  return metrics.cols() == n && metrics.rows() == 6;
}
bool metrics_fit(const dense1D<double>& sizes, unsigned n) { return sizes.size() == n; }

template <class Metrics>
int interpolate_metric_field(const dense2D<double>& pos, const dense2D<unsigned>& connectM,
                             const dense2D<unsigned>& neighbors,
                             const dense1D<unsigned>& ancestors, Metrics& metrics,
                             const dense1D<unsigned>& nodes, bool keep_valid) {
  if (nodes.empty()) return 0;
  const int code = check_background(pos, connectM, neighbors, ancestors,
                                    metrics_fit(metrics, pos.cols()), nodes);
  if (code != 0) return code;
  point_locator locator(pos, connectM, neighbors, ancestors);
  locate_nodes(
      locator, pos, ancestors, nodes, [&](unsigned h) { return keep_valid && keeps(metrics, h); },
      [&](unsigned h, unsigned e, unsigned) {
        double lambda[3];
        locator.barycentric_coordinates(e, pos.column(h), lambda);
        blend_metric(metrics, connectM.column(e), lambda, h);
      },
      [&](unsigned h, unsigned e) { prefetch_values(connectM, metrics, h, e); });
  return 0;
}

template <class Metrics>
int blend_metric_field(const dense2D<unsigned>& connectM, const dense1D<unsigned>& nodes,
                       const dense1D<unsigned>& elements, const dense2D<double>& weights,
                       Metrics& metrics, bool keep_valid, outside_values outside) {
  const unsigned n = field_columns(metrics);
  const int code =
      check_location(connectM, nodes, elements, weights, metrics_fit(metrics, n), n);
  if (code != 0) return code;
  blend_located(
      connectM, nodes, elements, weights, metrics,
      [&](unsigned h) { return keep_valid && keeps(metrics, h); },
      [&](unsigned h, unsigned e, const double (&lambda)[3]) {
        blend_metric(metrics, connectM.column(e), lambda, h);
      },
      [&](unsigned h) {
        if (outside == outside_values::not_a_number) set_not_a_number(metrics, h);
      });
  return 0;
}

}  // namespace

int interpolate_metrics(const dense2D<double>& pos, const dense2D<unsigned>& connectM,
                        const dense2D<unsigned>& neighbors, const dense1D<unsigned>& ancestors,
                        dense2D<double>& metrics, const dense1D<unsigned>& nodes, bool keep_valid) {
  return interpolate_metric_field(pos, connectM, neighbors, ancestors, metrics, nodes, keep_valid);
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
  return interpolate_metric_field(pos, connectM, neighbors, ancestors, metrics, nodes, keep_valid);
}

int interpolate_metrics(const dense2D<double>& pos, const dense2D<unsigned>& connectM,
                        const dense2D<unsigned>& neighbors, const dense1D<unsigned>& ancestors,
                        dense1D<double>& metrics, bool keep_valid) {
  if (pos.cols() == 0) return 0;
  return interpolate_metrics(pos, connectM, neighbors, ancestors, metrics, all_nodes(pos.cols()),
                             keep_valid);
}

int blend_metrics(const dense2D<unsigned>& connectM, const dense1D<unsigned>& nodes,
                  const dense1D<unsigned>& elements, const dense2D<double>& weights,
                  dense2D<double>& metrics, bool keep_valid, outside_values outside) {
  return blend_metric_field(connectM, nodes, elements, weights, metrics, keep_valid, outside);
}

int blend_metrics(const dense2D<unsigned>& connectM, const dense1D<unsigned>& nodes,
                  const dense1D<unsigned>& elements, const dense2D<double>& weights,
                  dense1D<double>& metrics, bool keep_valid, outside_values outside) {
  return blend_metric_field(connectM, nodes, elements, weights, metrics, keep_valid, outside);
}

}  // namespace qorv::celvane3d
