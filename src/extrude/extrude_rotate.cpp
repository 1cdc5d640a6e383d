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
  const double* p = pos.column(connectS(0, 0));
  const vector_fixed<double, 3> d{p[0] - center[0], p[1] - center[1], p[2] - center[2]};
  return extrusion::length(d);
}

}  // namespace

int extrude_rotate(dense2D<double>& pos, const dense2D<unsigned>& connectS,
                   const vector_fixed<double, 3>& center, const vector_fixed<double, 3>& axis,
                   double h0, double h1, bool force_even, dense2D<unsigned>& connectV) {
  if (connectS.empty()) return 0;
  if (pos.rows() != 3) return -1;
  if (!celvane::check_IDs(connectS, celvane::ET_FACE_MIX, pos.cols())) return -2;
  if (!(h0 > 0.0)) return -5;  // also refuses a NaN thickness
  if (!(h1 > 0.0)) return -6;
  if (!connectV.empty()) return -8;

  const double arc = reference_radius(pos, connectS, center) * extrusion::length(axis);
  extrusion::sweep_frame frame;
  const int grown =
      extrusion::prepare_sweep(pos, connectS, arc, h0, h1, force_even, connectV, frame);
  if (grown != 0) return grown;
  extrusion::place_layers(pos, frame, h0, h1, [&center, &axis](double f) {
    const extrusion::matrix3 R =
        extrusion::rotation_matrix(vector_fixed<double, 3>{f * axis[0], f * axis[1], f * axis[2]});
    const vector_fixed<double, 3> c = center;
    return [R, c](const double* from, double* to) {
      const double d[3] = {from[0] - c[0], from[1] - c[1], from[2] - c[2]};
      for (unsigned i = 0; i < 3; ++i)
        to[i] = c[i] + d[0] * R.columns[0][i] + d[1] * R.columns[1][i] + d[2] * R.columns[2][i];
    };
  });
  return 0;
}

int extrude_rotate(dense2D<double>& pos, const dense2D<unsigned>& connectS,
                   const vector_fixed<double, 3>& center, const vector_fixed<double, 3>& axis,
                   unsigned num_layers, dense2D<unsigned>& connectV) {
  if (num_layers == 0 || connectS.empty()) return 0;
  if (pos.rows() != 3) return -1;
  if (connectS(0, 0) >= pos.cols()) return -2;
  const double h = reference_radius(pos, connectS, center) * (extrusion::length(axis) / num_layers);
  return extrude_rotate(pos, connectS, center, axis, h, h, false, connectV);
}

}  // namespace qorv::celvane3d
