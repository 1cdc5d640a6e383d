// Interpolation of metric tensors by simultaneous reduction. A metric is six doubles in upper
// packed order m11 m12 m22 m13 m23 m33; every operation writes its result only on success.
#ifndef CELVANE3D_INTERPOLATE_METRIC_LAW_H
#define CELVANE3D_INTERPOLATE_METRIC_LAW_H

namespace qorv::celvane3d {

/// A weight within this of 0 or 1 selects a metric instead of interpolating.
constexpr double metric_weight_tolerance = 1e-12;

/// The reduction of a metric A against a metric B to a common basis.
struct metric_pair {
  double basis[9];          // unit vectors p0, p1, p2, one after the other
  double inverse_basis[9];  // Q = P^-1 row after row, P having the columns p0, p1, p2
  double lambda[3];         // pi^T A pi
  double mu[3];             // lambda_i times the eigenvalue of A^-1 B along pi (= pi^T B pi)
};

/// Fills pair with the reduction of A against B. false, with every field zero, when A fails
/// its Cholesky factorisation or the eigen-solver fails; a singular factor (a zero row and
/// column of A) is not a failure here but gives an invalid pair.
bool reduce_metric_pair(const double* A, const double* B, metric_pair& pair);

/// Every lambda and mu strictly between 0 and the largest finite double.
bool is_valid(const metric_pair& pair);

/// A at t = 0, B at t = 1: the sizes along the common axes vary linearly in t.
bool interpolate_metric_pair(double t, const double* A, const double* B, double* result);

/// Weights a on M0, b on M1 and 1 - a - b on M2.
bool interpolate_metric_3(double a, double b, const double* M0, const double* M1, const double* M2,
                          double* result);

/// Weights a, b, c on M0, M1, M2 and 1 - a - b - c on M3; combined as ((M0, M1), M2), M3.
bool interpolate_metric_4(double a, double b, double c, const double* M0, const double* M1,
                          const double* M2, const double* M3, double* result);

}  // namespace qorv::celvane3d

#endif  // CELVANE3D_INTERPOLATE_METRIC_LAW_H
