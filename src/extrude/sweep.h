// Topology shared by the three extrusions: the surface's node list, the layer count, the
// growth of connectV and pos with its recovery, the element columns, and the placement of the
// copies of every layer by a per-layer map.
#ifndef CELVANE3D_EXTRUDE_SWEEP_H
#define CELVANE3D_EXTRUDE_SWEEP_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "celvane3d.h"
#include "extrude/layer_law.h"
#include "frame/vec3.h"

namespace qorv::celvane3d::extrusion {

/// Euclidean length of v, also where the sum of squares leaves the double range: above about
/// 1e154 it overflows and below about 1e-154 it loses digits or vanishes, so there v is scaled
/// by its largest magnitude first. Inside the range the plain form is used, unchanged.
inline double length(vec3 v) {
  const double squares = dot(v, v);
  if (squares >= std::numeric_limits<double>::min() &&
      squares <= std::numeric_limits<double>::max())
    return std::sqrt(squares);
  const double largest = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
  if (!(largest > 0.0) || std::isinf(largest)) return std::sqrt(squares);  // 0, inf or NaN
  const vec3 u = v / largest;
  return largest * std::sqrt(dot(u, u));
}

/// The codes of the checks below, which differ from one extrusion to the next.
struct sweep_codes {
  int h0, h1, connectV;
};

/// The checks every extrusion makes, in this order, once connectS is known to have entries:
/// connectS against pos with ET_FACE_MIX (-2), h0 > 0 and h1 > 0 (a NaN refused), connectV
/// empty. Returns 0 or the code of the first that fails.
inline int check_sweep(const dense2D<double>& pos, const dense2D<unsigned>& connectS, double h0,
                       double h1, const dense2D<unsigned>& connectV, sweep_codes codes) {
  if (!celvane::check_IDs(connectS, celvane::ET_FACE_MIX, pos.cols())) return -2;
  if (!(h0 > 0.0)) return codes.h0;
  if (!(h1 > 0.0)) return codes.h1;
  if (!connectV.empty()) return codes.connectV;
  return 0;
}

/// What the shared work leaves for the placement of the copies.
struct sweep_frame {
  dense1D<unsigned> nodes;      ///< the distinct surface nodes, in increasing order
  unsigned n_layers = 0;        ///< n
  unsigned nodes_at_entry = 0;  ///< N0; the copies of layer k start at N0 + (k - 1) nodes.size()
};

/// The steps every extrusion takes once its own checks have passed (connectS non-empty and
/// valid, connectV empty): node list, n = layer_count(inverse_log_mean(h0, h1) x path_length),
/// connectV grown to R x (C0 + n E) and pos to 3 x (N0 + n U), the element columns written.
/// Returns 0 with frame filled (coordinates of the copies still to place), or -199 when a
/// resize failed or a count does not fit in 32 bits: then connectV is resized to its current
/// rows and C0 columns, pos to its current rows and N0 columns. std::bad_alloc, with nothing
/// changed, when memory for the node list or its map runs out.
int prepare_sweep(dense2D<double>& pos, const dense2D<unsigned>& connectS, double path_length,
                  double h0, double h1, bool force_even, dense2D<unsigned>& connectV,
                  sweep_frame& frame);

/// Writes column N0 + (k - 1) U + i of pos for every layer k = 1 .. n and list position i.
/// layer_map(f) gives the map of the layer at path fraction f: a callable
/// (const double* from, double* to) that moves one surface node into its copy.
template <class LayerMap>
void place_layers(dense2D<double>& pos, const sweep_frame& frame, double h0, double h1,
                  LayerMap&& layer_map) {
  const unsigned n = frame.n_layers, U = frame.nodes.size();
  if (n == 0) return;
  const unsigned* nodes = frame.nodes.data();
  const double inv_n = 1.0 / n;
  unsigned first = frame.nodes_at_entry;
  for (unsigned k = 1; k <= n; ++k, first += U) {
    const auto move = layer_map(layer_fraction(k * inv_n, h0, h1));
    for (unsigned i = 0; i < U; ++i) move(pos.column(nodes[i]), pos.column(first + i));
  }
}

}  // namespace qorv::celvane3d::extrusion

#endif  // CELVANE3D_EXTRUDE_SWEEP_H
