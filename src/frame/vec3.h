// A point or direction in space and its operations, shared by the geometry of every subsystem.
// Sums run over x, y, z in that order and products keep their operand order, so that a result
// is the same bit for bit wherever it is computed.
#ifndef CELVANE3D_FRAME_VEC3_H
#define CELVANE3D_FRAME_VEC3_H

#include "qorv/dense.h"

namespace qorv::celvane3d {

struct vec3 {
  double x, y, z;
};

/// The three doubles from p on.
inline vec3 load(const double* p) { return {p[0], p[1], p[2]}; }

/// Writes v to the three doubles from p on.
inline void store(vec3 v, double* p) {
  p[0] = v.x;
  p[1] = v.y;
  p[2] = v.z;
}

/// Column n of a 3-row pos.
inline vec3 node_of(const dense2D<double>& pos, unsigned n) { return load(pos.column(n)); }

inline vec3 vec3_of(const vector_fixed<double, 3>& v) { return {v[0], v[1], v[2]}; }

inline vec3 operator+(vec3 a, vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline vec3 operator-(vec3 a, vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline vec3 operator*(vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline vec3 operator/(vec3 a, double s) { return {a.x / s, a.y / s, a.z / s}; }

inline double dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline vec3 cross(vec3 a, vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

/// [a, b, c] = (a x b) . c: the determinant of the columns a, b, c.
inline double triple(vec3 a, vec3 b, vec3 c) { return dot(cross(a, b), c); }

}  // namespace qorv::celvane3d

#endif  // CELVANE3D_FRAME_VEC3_H
