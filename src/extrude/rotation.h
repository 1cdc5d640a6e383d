// Rotation matrix of a rotation vector, for the swept copies of a surface.
#ifndef CELVANE3D_EXTRUDE_ROTATION_H
#define CELVANE3D_EXTRUDE_ROTATION_H

#include "celvane3d.h"

namespace qorv::celvane3d::extrusion {

/// A 3 x 3 matrix held by columns: entry (i, j) is columns[j][i].
struct matrix3 {
  double columns[3][3];
  double operator()(unsigned i, unsigned j) const { return columns[j][i]; }
};

/// The rotation by |w| radians about w (right-hand rule): I + a0 K + a1 K^2 with K the
/// cross-product matrix of w. Above 0.1 rad a0 = sin t / t, a1 = (1 - cos t) / t^2; at and
/// below it their series in t^2, which keep full accuracy down to w = 0 (the identity).
matrix3 rotation_matrix(const vector_fixed<double, 3>& w);

}  // namespace qorv::celvane3d::extrusion

#endif  // CELVANE3D_EXTRUDE_ROTATION_H
