// An independent rotation of points for the extrusion tests, by the Rodrigues formula.
#ifndef CELVANE3D_TESTS_EXTRUDE_RODRIGUES_H
#define CELVANE3D_TESTS_EXTRUDE_RODRIGUES_H

#include <array>
#include <cmath>

namespace qorv::support {

using point3 = std::array<double, 3>;

inline point3 cross(const point3& a, const point3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double dot(const point3& a, const point3& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

/// p turned by angle radians about the line through center along the unit vector u,
/// counterclockwise seen from the tip of u.
inline point3 rodrigues(const point3& p, const point3& center, const point3& u, double angle) {
  const point3 d = {p[0] - center[0], p[1] - center[1], p[2] - center[2]};
  const point3 ud = cross(u, d);
  const double c = std::cos(angle), s = std::sin(angle), along = dot(u, d) * (1.0 - c);
  point3 r;
  for (unsigned i = 0; i < 3; ++i) r[i] = center[i] + d[i] * c + ud[i] * s + u[i] * along;
  return r;
}

/// Distance from p to the line through center along the unit vector u.
inline double distance_to_line(const point3& p, const point3& center, const point3& u) {
  const point3 d = {p[0] - center[0], p[1] - center[1], p[2] - center[2]};
  const point3 off = cross(u, d);
  return std::sqrt(dot(off, off));
}

}  // namespace qorv::support

#endif  // CELVANE3D_TESTS_EXTRUDE_RODRIGUES_H
