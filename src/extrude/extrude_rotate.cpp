// Extrusion of a surface by a rotation about an axis.
#include "celvane3d.h"
#include "extrude/rotation.h"
#include "extrude/sweep.h"

namespace qorv::celvane3d {
namespace {

// Distance from center to the first node of the first surface element: the radius of the arc
// that measures the path.
double reference_radius(const dense2D<double>& pos, const dense2D<unsigned>& connectS,
                        const vector_fixed<double, 3>& center) {
  return extrusion::length(node_of(pos, connectS(0, 0)) - vec3_of(center));
}

}  // namespace

int extrude_rotate(dense2D<double>& pos, const dense2D<unsigned>& connectS,
                   const vector_fixed<double, 3>& center, const vector_fixed<double, 3>& axis,
                   double h0, double h1, bool force_even, dense2D<unsigned>& connectV) {
  if (connectS.empty()) return 0;
  if (pos.rows() != 3) return -1;
  const int refused = extrusion::check_sweep(pos, connectS, h0, h1, connectV, {-5, -6, -8});
  if (refused != 0) return refused;

  const double arc = reference_radius(pos, connectS, center) * extrusion::length(vec3_of(axis));
  extrusion::sweep_frame frame;
  const int grown =
      extrusion::prepare_sweep(pos, connectS, arc, h0, h1, force_even, connectV, frame);
  if (grown != 0) return grown;
  const vec3 c = vec3_of(center), w = vec3_of(axis);
  extrusion::place_layers(pos, frame, h0, h1, [c, w](double f) {
    const extrusion::matrix3 R = extrusion::rotation_matrix(w * f);
    return
        [R, c](const double* from, double* to) { store(extrusion::turned(R, c, load(from)), to); };
  });
  return 0;
}

int extrude_rotate(dense2D<double>& pos, const dense2D<unsigned>& connectS,
                   const vector_fixed<double, 3>& center, const vector_fixed<double, 3>& axis,
                   unsigned num_layers, dense2D<unsigned>& connectV) {
  if (num_layers == 0 || connectS.empty()) return 0;
  if (pos.rows() != 3) return -1;
  if (connectS(0, 0) >= pos.cols()) return -2;
  const double h =
      reference_radius(pos, connectS, center) * (extrusion::length(vec3_of(axis)) / num_layers);
  return extrude_rotate(pos, connectS, center, axis, h, h, false, connectV);
}

}  // namespace qorv::celvane3d
