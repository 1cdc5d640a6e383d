// Rotation matrix of a rotation vector in the closed form, with series for small angles.
#include "extrude/rotation.h"

#include <cmath>

#include "extrude/sweep.h"

namespace qorv::celvane3d::extrusion {

namespace {

// I + a K + b K^2, K the cross-product matrix of k (K v = k x v).
matrix3 with_cross_matrix(vec3 k, double a, double b) {
  const double K[3][3] = {{0.0, -k.z, k.y}, {k.z, 0.0, -k.x}, {-k.y, k.x, 0.0}};
  double R[3][3];
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) {
      const double K2 = K[i][0] * K[0][j] + K[i][1] * K[1][j] + K[i][2] * K[2][j];
      R[j][i] = (i == j ? 1.0 : 0.0) + a * K[i][j] + b * K2;
    }
  return {{load(R[0]), load(R[1]), load(R[2])}};
}

// The rotation by an angle whose square overflows, from the unit axis u = w / |w|, where the
// squares and products stay in range: I + sin t U + (1 - cos t) U^2.
matrix3 rotation_about_unit_axis(vec3 w) {
  const double theta = length(w);
  return with_cross_matrix(w / theta, std::sin(theta), 1.0 - std::cos(theta));
}

}  // namespace

matrix3 rotation_matrix(vec3 w) {
  const double t = dot(w, w);  // the squared angle
  if (std::isinf(t) && std::isfinite(w.x) && std::isfinite(w.y) && std::isfinite(w.z))
    return rotation_about_unit_axis(w);
  const double theta = std::sqrt(t);
  double a0, a1;
  if (theta > 0.1) {
    const double inv_t = 1.0 / t;
    a0 = std::sin(theta) / theta;
    a1 = (1.0 - std::cos(theta)) * inv_t;
  } else {
    a0 = 1.0 + t * (-1.0 / 6.0 + t * (1.0 / 120.0 +
                                      t * (-1.0 / 5040.0 + t * (1.0 / 362880.0 - t / 39916800.0))));
    a1 = 0.5 + t * (-1.0 / 24.0 + t * (1.0 / 720.0 + t * (-1.0 / 40320.0 + t / 3628800.0)));
  }
  return with_cross_matrix(w, a0, a1);
}

double reference_radius(const dense2D<double>& pos, const dense2D<unsigned>& connectS,
                        vec3 center) {
  return length(node_of(pos, connectS(0, 0)) - center);
}

int rotate_sweep(dense2D<double>& pos, const dense2D<unsigned>& connectS, vec3 center, vec3 axis,
                 double radius, double h0, double h1, bool force_even,
                 dense2D<unsigned>& connectV) {
  const double arc = radius * length(axis);
  sweep_frame frame;
  const int grown = prepare_sweep(pos, connectS, arc, h0, h1, force_even, connectV, frame);
  if (grown != 0) return grown;
  place_layers(pos, frame, h0, h1, [center, axis](double f) {
    const matrix3 R = rotation_matrix(axis * f);
    return [R, center](const double* from, double* to) { store(turned(R, center, load(from)), to); };
  });
  return 0;
}

}  // namespace qorv::celvane3d::extrusion
