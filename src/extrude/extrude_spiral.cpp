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
  if (!celvane::check_IDs(connectS, celvane::ET_FACE_MIX, pos.cols())) return -2;
  if (!(h0 > 0.0)) return -5;  // also refuses a NaN thickness
  if (!(h1 > 0.0)) return -6;
  if (!connectV.empty()) return -8;

  // The path is measured along the translation only; the turn does not lengthen it.
  extrusion::sweep_frame frame;
  const int grown = extrusion::prepare_sweep(pos, connectS, extrusion::length(dir), h0, h1,
                                             force_even, connectV, frame);
  if (grown != 0) return grown;
  extrusion::place_layers(pos, frame, h0, h1, [&center, &axis, &dir](double f) {
    const extrusion::matrix3 R =
        extrusion::rotation_matrix(vector_fixed<double, 3>{f * axis[0], f * axis[1], f * axis[2]});
    const vector_fixed<double, 3> c = center;
    const double step[3] = {f * dir[0], f * dir[1], f * dir[2]};
    return [R, c, step](const double* from, double* to) {
      const double d[3] = {from[0] - c[0], from[1] - c[1], from[2] - c[2]};
      for (unsigned i = 0; i < 3; ++i)
        to[i] = c[i] + d[0] * R.columns[0][i] + d[1] * R.columns[1][i] + d[2] * R.columns[2][i] +
                step[i];
    };
  });
  return 0;
}

int extrude_spiral(dense2D<double>& pos, const dense2D<unsigned>& connectS,
                   const vector_fixed<double, 3>& center, const vector_fixed<double, 3>& axis,
                   const vector_fixed<double, 3>& dir, unsigned num_layers,
                   dense2D<unsigned>& connectV) {
  if (num_layers == 0) return 0;
  const double h = extrusion::length(dir) / num_layers;
  return extrude_spiral(pos, connectS, center, axis, dir, h, h, false, connectV);
}

}  // namespace qorv::celvane3d
