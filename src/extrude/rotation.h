// Rotation matrix of a rotation vector, for the swept copies of a surface.
#ifndef CELVANE3D_EXTRUDE_ROTATION_H
#define CELVANE3D_EXTRUDE_ROTATION_H

#include "celvane3d.h"
#include "frame/vec3.h"

namespace qorv::celvane3d::extrusion {

/// A 3 x 3 matrix held by columns.
struct matrix3 {
  vec3 columns[3];
  double operator()(unsigned i, unsigned j) const {
    const vec3& c = columns[j];
    return i == 0 ? c.x : i == 1 ? c.y : c.z;
  }
};

/// The rotation by |w| radians about w (right-hand rule): I + a0 K + a1 K^2 with K the
/// cross-product matrix of w. Above 0.1 rad a0 = sin t / t, a1 = (1 - cos t) / t^2; at and
/// below it their series in t^2, which keep full accuracy down to w = 0 (the identity).
matrix3 rotation_matrix(vec3 w);

/// p turned by R about center: center + R (p - center), the columns of R summed in order.
inline vec3 turned(const matrix3& R, vec3 center, vec3 p) {
  const vec3 d = p - center;
  return center + R.columns[0] * d.x + R.columns[1] * d.y + R.columns[2] * d.z;
}

/// Distance from center to the reference node, row 0 of column 0 of connectS: the radius of
/// the arc that measures a rotation's path.
double reference_radius(const dense2D<double>& pos, const dense2D<unsigned>& connectS,
                        vec3 center);

/// The sweep of a checked surface about the axis through center along axis, by |axis| radians,
/// on a path of radius |axis| (radius given, so that the parts of a partitioned surface sweep
/// by the reference node of the whole surface): extrude_rotate's long form after its checks.
int rotate_sweep(dense2D<double>& pos, const dense2D<unsigned>& connectS, vec3 center, vec3 axis,
                 double radius, double h0, double h1, bool force_even,
                 dense2D<unsigned>& connectV);

}  // namespace qorv::celvane3d::extrusion

#endif  // CELVANE3D_EXTRUDE_ROTATION_H
