// Extrusion of a surface by a rotation about an axis.
#include "celvane3d.h"
#include "extrude/rotation.h"
#include "extrude/sweep.h"

namespace qorv::celvane3d {

int extrude_rotate(dense2D<double>& pos, const dense2D<unsigned>& connectS,
                   const vector_fixed<double, 3>& center, const vector_fixed<double, 3>& axis,
                   double h0, double h1, bool force_even, dense2D<unsigned>& connectV) {
  // An empty surface succeeds before anything else is looked at, so even a pos without three rows
  // gives 0 here and connectV stays as it was.
  if (connectS.empty()) return 0;
  if (pos.rows() != 3) return -1;
  const int refused = extrusion::check_sweep(pos, connectS, h0, h1, connectV, {-5, -6, -8});
  if (refused != 0) return refused;
  // The radius runs from center to the first node of connectS, not from the axis. Sliding center
  // along the axis therefore leaves the rotation itself unchanged but alters the arc length that
  // h0 and h1 divide.
  return extrusion::rotate_sweep(pos, connectS, vec3_of(center), vec3_of(axis),
                                 extrusion::reference_radius(pos, connectS, vec3_of(center)), h0,
                                 h1, force_even, connectV);
}

int extrude_rotate(dense2D<double>& pos, const dense2D<unsigned>& connectS,
                   const vector_fixed<double, 3>& center, const vector_fixed<double, 3>& axis,
                   unsigned num_layers, dense2D<unsigned>& connectV) {
  if (num_layers == 0 || connectS.empty()) return 0;
  if (pos.rows() != 3) return -1;
  // reference_radius reads this node's column of pos before the long form runs its checks, so the
  // index has to be tested here first.
  if (connectS(0, 0) >= pos.cols()) return -2;
  // One equal share of the arc: radius 2, |axis| 1.5 and 6 layers give 2 * 0.25 = 0.5, a sixth of
  // the arc of 3.
  const double h = extrusion::reference_radius(pos, connectS, vec3_of(center)) *
                   (extrusion::length(vec3_of(axis)) / num_layers);
  return extrude_rotate(pos, connectS, center, axis, h, h, false, connectV);
}

}  // namespace qorv::celvane3d
