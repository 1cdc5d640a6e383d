// Extrusion of a surface along a helix: a rotation about an axis combined with a translation.
#include "celvane3d.h"
#include "extrude/rotation.h"
#include "extrude/sweep.h"

namespace qorv::celvane3d {

int extrude_spiral(dense2D<double>& pos, const dense2D<unsigned>& connectS,
                   const vector_fixed<double, 3>& center, const vector_fixed<double, 3>& axis,
                   const vector_fixed<double, 3>& dir, double h0, double h1, bool force_even,
                   dense2D<unsigned>& connectV) {
  if (connectS.empty()) return 0;
  const int refused = extrusion::check_sweep(pos, connectS, h0, h1, connectV, {-5, -6, -8});
  if (refused != 0) return refused;

  const vec3 c = vec3_of(center), w = vec3_of(axis), d = vec3_of(dir);
  // The path is measured along the translation only; the turn does not lengthen it.
  extrusion::sweep_frame frame;
  const int grown = extrusion::prepare_sweep(pos, connectS, extrusion::length(d), h0, h1,
                                             force_even, connectV, frame);
  if (grown != 0) return grown;
  // The outer lambda turns a path fraction f into a node mapping, so the matrix and the step are
  // computed once per f and reused for each node. The inner lambda captures them by value because
  // they are locals that end with the outer call.
  extrusion::place_layers(pos, frame, h0, h1, [c, w, d](double f) {
    // Scaling the rotation vector scales the angle and keeps the axis: w = (0, 0, 2) at f = 0.25
    // turns by 0.5 rad about z, together with a quarter of d.
    const extrusion::matrix3 R = extrusion::rotation_matrix(w * f);
    const vec3 step = d * f;
    return [R, c, step](const double* from, double* to) {
      // The node is turned about the fixed center first and shifted afterwards. Shifting first
      // would turn the step too, giving another position whenever d is not parallel to the axis.
      store(extrusion::turned(R, c, load(from)) + step, to);
    };
  });
  return 0;
}

int extrude_spiral(dense2D<double>& pos, const dense2D<unsigned>& connectS,
                   const vector_fixed<double, 3>& center, const vector_fixed<double, 3>& axis,
                   const vector_fixed<double, 3>& dir, unsigned num_layers,
                   dense2D<unsigned>& connectV) {
  // Must precede the division below, which would yield infinity or NaN for zero layers.
  if (num_layers == 0) return 0;
  const double h = extrusion::length(vec3_of(dir)) / num_layers;
  return extrude_spiral(pos, connectS, center, axis, dir, h, h, false, connectV);
}

}  // namespace qorv::celvane3d
