// Rotation matrix of a rotation vector in the closed form, with series for small angles.
#include "extrude/rotation.h"

#include <cmath>

namespace qorv::celvane3d::extrusion {

matrix3 rotation_matrix(const vector_fixed<double, 3>& w) {
  const double t = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];  // the squared angle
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
  // K v = w x v.
  const double K[3][3] = {{0.0, -w[2], w[1]}, {w[2], 0.0, -w[0]}, {-w[1], w[0], 0.0}};
  matrix3 R;
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) {
      const double K2 = K[i][0] * K[0][j] + K[i][1] * K[1][j] + K[i][2] * K[2][j];
      R.columns[j][i] = (i == j ? 1.0 : 0.0) + a0 * K[i][j] + a1 * K2;
    }
  return R;
}

}  // namespace qorv::celvane3d::extrusion
