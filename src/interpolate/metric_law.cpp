// Interpolation between two, three and four metrics by simultaneous reduction.
#include "interpolate/metric_law.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "frame/lapack.h"
#include "frame/vec3.h"

namespace qorv::celvane3d {
namespace {

// Lower triangular Cholesky factor A = L L^T.
struct lower_factor {
  double L11, L21, L22, L31, L32, L33;
};

// false when A is not positive definite; a zero first or second row and column is factorised
// on the remaining 2 x 2 block and leaves a zero on the diagonal (a singular factor).
bool cholesky(const double* A, lower_factor& L) {
  const double a11 = A[0], a12 = A[1], a22 = A[2], a13 = A[3], a23 = A[4], a33 = A[5];
  L = lower_factor{0, 0, 0, 0, 0, 0};
  if (a11 == 0.0 && a12 == 0.0 && a13 == 0.0) {  // rows and columns 2 and 3 alone
    if (!(a22 > 0.0)) return false;
    L.L22 = std::sqrt(a22);
    L.L32 = a23 / L.L22;
    const double r = a33 - L.L32 * L.L32;
    if (!(r >= 0.0)) return false;
    L.L33 = std::sqrt(r);
    return true;
  }
  if (a12 == 0.0 && a22 == 0.0 && a23 == 0.0) {  // rows and columns 1 and 3 alone
    if (!(a11 > 0.0)) return false;
    L.L11 = std::sqrt(a11);
    L.L31 = a13 / L.L11;
    const double r = a33 - L.L31 * L.L31;
    if (!(r >= 0.0)) return false;
    L.L33 = std::sqrt(r);
    return true;
  }
  if (!(a11 > 0.0)) return false;
  L.L11 = std::sqrt(a11);
  const double q = a11 * a22 - a12 * a12;
  if (!(q > 0.0)) return false;
  const double root_q = std::sqrt(q);
  L.L21 = a12 / L.L11;
  L.L22 = root_q / L.L11;
  L.L31 = a13 / L.L11;
  L.L32 = ((a11 * a23 - a12 * a13) / root_q) / L.L11;
  const double r = a33 - (L.L32 * L.L32 + L.L31 * L.L31);
  if (!(r >= 0.0)) return false;
  L.L33 = std::sqrt(r);
  return true;
}

void unpack(const double* m, double full[3][3]) {
  full[0][0] = m[0];
  full[0][1] = full[1][0] = m[1];
  full[1][1] = m[2];
  full[0][2] = full[2][0] = m[3];
  full[1][2] = full[2][1] = m[4];
  full[2][2] = m[5];
}

bool in_range(double v) { return v > 0.0 && v < DBL_MAX; }  // false for a NaN

void copy_metric(const double* from, double* to) {
  double kept[6];
  std::memcpy(kept, from, sizeof(kept));  // from and to may be the same metric
  std::memcpy(to, kept, sizeof(kept));
}

}  // namespace

bool reduce_metric_pair(const double* A, const double* B, metric_pair& pair) {
  std::memset(&pair, 0, sizeof(pair));
  lower_factor L;
  if (!cholesky(A, L)) return false;
  // C = det(L) L^-1, the adjugate of L: no division, so a singular factor gets this far.
  const double C[3][3] = {{L.L22 * L.L33, 0.0, 0.0},
                          {-L.L21 * L.L33, L.L11 * L.L33, 0.0},
                          {L.L21 * L.L32 - L.L22 * L.L31, -L.L11 * L.L32, L.L11 * L.L22}};
  const double det_L = L.L11 * L.L22 * L.L33;
  double Bf[3][3];
  unpack(B, Bf);
  double CB[3][3];
  for (unsigned j = 0; j < 3; ++j)
    for (unsigned k = 0; k < 3; ++k)
      CB[j][k] = C[j][0] * Bf[0][k] + C[j][1] * Bf[1][k] + C[j][2] * Bf[2][k];
  double S[6];  // C B C^T, upper packed
  unsigned s = 0;
  for (unsigned k = 0; k < 3; ++k)
    for (unsigned j = 0; j <= k; ++j)
      S[s++] = CB[j][0] * C[k][0] + CB[j][1] * C[k][1] + CB[j][2] * C[k][2];
  double w[3], Z[9], work[9];
  int info = 0;
  if (lapack::dspev('V', 'U', 3, S, w, Z, 3, work, info) != 0) return false;
  // S = det(L)^2 L^-1 B L^-T: its eigenvalues scaled back are those of A^-1 B.
  const double inverse_det2 = 1.0 / (det_L * det_L);
  double sigma[3];
  double* p = pair.basis;
  for (unsigned i = 0; i < 3; ++i) {
    sigma[i] = w[i] * inverse_det2;
    const double* z = Z + 3 * i;
    double* pi = p + 3 * i;
    for (unsigned j = 0; j < 3; ++j) pi[j] = C[0][j] * z[0] + C[1][j] * z[1] + C[2][j] * z[2];
    const double length = std::sqrt(dot(load(pi), load(pi)));
    if (length != 0.0)
      for (unsigned j = 0; j < 3; ++j) pi[j] /= length;
  }
  // Row i of adj(P) is p(i+1) x p(i+2); dividing by det(P) gives P^-1.
  double* Q = pair.inverse_basis;
  for (unsigned i = 0; i < 3; ++i)
    store(cross(load(p + 3 * ((i + 1) % 3)), load(p + 3 * ((i + 2) % 3))), Q + 3 * i);
  const double det_P = dot(load(Q), load(p));
  if (det_P != 0.0)
    for (unsigned i = 0; i < 9; ++i) Q[i] /= det_P;
  double Af[3][3];
  unpack(A, Af);
  for (unsigned i = 0; i < 3; ++i) {
    const vec3 pi = load(p + 3 * i);
    const vec3 Ap = {dot(load(Af[0]), pi), dot(load(Af[1]), pi), dot(load(Af[2]), pi)};
    pair.lambda[i] = dot(pi, Ap);
    pair.mu[i] = pair.lambda[i] * sigma[i];
  }
  return true;
}

bool is_valid(const metric_pair& pair) {
  for (unsigned i = 0; i < 3; ++i)
    if (!in_range(pair.lambda[i]) || !in_range(pair.mu[i])) return false;
  return true;
}

bool interpolate_metric_pair(double t, const double* A, const double* B, double* result) {
  if (std::fabs(t) < metric_weight_tolerance) {
    copy_metric(A, result);
    return true;
  }
  if (std::fabs(t - 1.0) < metric_weight_tolerance) {
    copy_metric(B, result);
    return true;
  }
  metric_pair pair;
  if (!reduce_metric_pair(A, B, pair) || !is_valid(pair)) return false;
  double d[3];
  for (unsigned i = 0; i < 3; ++i) {
    const double h1 = 1.0 / std::sqrt(pair.lambda[i]), h2 = 1.0 / std::sqrt(pair.mu[i]);
    const double h = h1 + (h2 - h1) * t;
    d[i] = h > 0.0 ? 1.0 / (h * h) : DBL_MAX;  // a size reaches 0 only for t outside [0, 1]
  }
  const double* Q = pair.inverse_basis;  // Q(r, c) = Q[3 r + c]
  double out[6];
  unsigned s = 0;
  for (unsigned k = 0; k < 3; ++k)
    for (unsigned j = 0; j <= k; ++j)
      out[s++] = (Q[j] * Q[k] * d[0] + Q[3 + j] * Q[3 + k] * d[1]) + Q[6 + j] * Q[6 + k] * d[2];
  std::memcpy(result, out, sizeof(out));
  return true;
}

bool interpolate_metric_3(double a, double b, const double* M0, const double* M1, const double* M2,
                          double* result) {
  const double s = a + b;
  if (std::fabs(a) < metric_weight_tolerance) return interpolate_metric_pair(b, M2, M1, result);
  if (std::fabs(b) < metric_weight_tolerance) return interpolate_metric_pair(a, M2, M0, result);
  if (std::fabs(1.0 - s) < metric_weight_tolerance)
    return interpolate_metric_pair(b, M0, M1, result);
  double T[6];
  if (!interpolate_metric_pair(b / s, M0, M1, T)) return false;
  return interpolate_metric_pair(s, M2, T, result);
}

bool interpolate_metric_4(double a, double b, double c, const double* M0, const double* M1,
                          const double* M2, const double* M3, double* result) {
  const double g = (a + b) + c;
  if (std::fabs(a) < metric_weight_tolerance) return interpolate_metric_3(b, c, M1, M2, M3, result);
  if (std::fabs(b) < metric_weight_tolerance) return interpolate_metric_3(c, a, M2, M0, M3, result);
  if (std::fabs(c) < metric_weight_tolerance) return interpolate_metric_3(a, b, M0, M1, M3, result);
  if (std::fabs(1.0 - g) < metric_weight_tolerance)
    return interpolate_metric_3(a, b, M0, M1, M2, result);
  double T[6];
  if (!interpolate_metric_3(a / g, b / g, M0, M1, M2, T)) return false;
  return interpolate_metric_pair(g, M3, T, result);
}

}  // namespace qorv::celvane3d
