// The interpolation law of metric tensors.
#include "interpolate/metric_law.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

using namespace qorv::celvane3d;

namespace {

using metric = std::array<double, 6>;  // m11 m12 m22 m13 m23 m33

metric diagonal(double a, double b, double c) { return {a, 0.0, b, 0.0, 0.0, c}; }

// R diag(d) R^T for the rotation R of angle `angle` about the axis (1, 2, 2) / 3.
metric rotated_diagonal(const double d[3], double angle) {
  const double u[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3};
  const double c = std::cos(angle), s = std::sin(angle);
  double R[3][3];
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) R[i][j] = (i == j ? c : 0.0) + (1 - c) * u[i] * u[j];
  R[0][1] -= s * u[2], R[1][0] += s * u[2], R[0][2] += s * u[1];
  R[2][0] -= s * u[1], R[1][2] -= s * u[0], R[2][1] += s * u[0];
  double full[3][3];
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j)
      full[i][j] = R[i][0] * d[0] * R[j][0] + R[i][1] * d[1] * R[j][1] + R[i][2] * d[2] * R[j][2];
  return {full[0][0], full[0][1], full[1][1], full[0][2], full[1][2], full[2][2]};
}

::testing::AssertionResult metric_near(const metric& a, const metric& b, double relative) {
  double scale = 0.0;
  for (double v : b) scale = std::max(scale, std::fabs(v));
  for (unsigned i = 0; i < 6; ++i)
    if (!(std::fabs(a[i] - b[i]) <= relative * scale))
      return ::testing::AssertionFailure() << "entry " << i << ": " << a[i] << " vs " << b[i];
  return ::testing::AssertionSuccess();
}

TEST(MetricPair, TheReductionIsACommonBasisOfBothMetrics) {
  const double da[3] = {2.0, 5.0, 0.5}, db[3] = {1.0, 3.0, 7.0};
  const metric A = rotated_diagonal(da, 0.3), B = rotated_diagonal(db, 1.1);
  metric_pair pair;
  ASSERT_TRUE(reduce_metric_pair(A.data(), B.data(), pair));
  ASSERT_TRUE(is_valid(pair));
  auto form = [](const metric& M, const double* u, const double* v) {
    const double F[3][3] = {{M[0], M[1], M[3]}, {M[1], M[2], M[4]}, {M[3], M[4], M[5]}};
    double s = 0.0;
    for (unsigned i = 0; i < 3; ++i)
      for (unsigned j = 0; j < 3; ++j) s += u[i] * F[i][j] * v[j];
    return s;
  };
  for (unsigned i = 0; i < 3; ++i) {
    const double* pi = pair.basis + 3 * i;
    EXPECT_NEAR(pi[0] * pi[0] + pi[1] * pi[1] + pi[2] * pi[2], 1.0, 1e-14);
    EXPECT_NEAR(pair.lambda[i], form(A, pi, pi), 1e-12);
    EXPECT_NEAR(pair.mu[i], form(B, pi, pi), 1e-12);
    for (unsigned j = 0; j < 3; ++j) {
      const double* pj = pair.basis + 3 * j;
      if (i != j) {  // A- and B-orthogonal
        EXPECT_NEAR(form(A, pi, pj), 0.0, 1e-12);
        EXPECT_NEAR(form(B, pi, pj), 0.0, 1e-12);
      }
      double qp = 0.0;  // (Q P)(i, j)
      for (unsigned k = 0; k < 3; ++k) qp += pair.inverse_basis[3 * i + k] * pair.basis[3 * j + k];
      EXPECT_NEAR(qp, i == j ? 1.0 : 0.0, 1e-13);
    }
  }
}

TEST(MetricPair, WorkedValuesOfThePairLaw) {
  metric out;
  const metric I = diagonal(1, 1, 1), D = diagonal(4, 1, 1);
  ASSERT_TRUE(interpolate_metric_pair(0.5, I.data(), D.data(), out.data()));
  EXPECT_TRUE(metric_near(out, diagonal(16.0 / 9.0, 1, 1), 1e-14));  // size 1 -> 0.5: 0.75

  for (double t : {0.1, 0.5, 0.9, -1e-6, 1.0 + 1e-6}) {
    const double alpha = 2.0, beta = 9.0;
    const double h = (1 - t) / std::sqrt(alpha) + t / std::sqrt(beta);
    const metric A = diagonal(alpha, alpha, alpha), B = diagonal(beta, beta, beta);
    ASSERT_TRUE(interpolate_metric_pair(t, A.data(), B.data(), out.data()));
    EXPECT_TRUE(metric_near(out, diagonal(1 / (h * h), 1 / (h * h), 1 / (h * h)), 1e-13)) << t;
  }
}

TEST(MetricPair, AMetricWithItselfGivesItBackForEveryWeight) {
  const double d[3] = {3.0, 0.2, 11.0};
  const metric A = rotated_diagonal(d, 0.7);
  metric out;
  for (double t : {0.0, 0.25, 0.5, 0.8, 1.0}) {
    ASSERT_TRUE(interpolate_metric_pair(t, A.data(), A.data(), out.data()));
    EXPECT_TRUE(metric_near(out, A, 1e-12)) << t;
  }
}

TEST(MetricPair, CommonAxesInAnyFrameInterpolateTheSizesAlongThem) {
  const double da[3] = {1.0, 4.0, 0.25}, db[3] = {9.0, 1.0, 16.0}, t = 0.3;
  double dt[3];
  for (unsigned i = 0; i < 3; ++i) {
    const double h = (1 - t) / std::sqrt(da[i]) + t / std::sqrt(db[i]);
    dt[i] = 1 / (h * h);
  }
  metric out;
  ASSERT_TRUE(interpolate_metric_pair(t, rotated_diagonal(da, 0.9).data(),
                                      rotated_diagonal(db, 0.9).data(), out.data()));
  EXPECT_TRUE(metric_near(out, rotated_diagonal(dt, 0.9), 1e-12));
}

TEST(MetricPair, ASizeThatReachesZeroTurnsIntoTheLargestDiagonal) {
  const metric I = diagonal(1, 1, 1), B = diagonal(4, 4, 4);  // sizes 1 -> 0.5: 0 at t = 2
  metric out;
  ASSERT_TRUE(interpolate_metric_pair(3.0, I.data(), B.data(), out.data()));
  for (unsigned i : {0u, 2u, 5u}) EXPECT_GE(out[i], 1e307);
}

struct failing_case {
  const char* name;
  metric bad;
};
void PrintTo(const failing_case& c, std::ostream* os) { *os << c.name; }

class MetricPairFails : public ::testing::TestWithParam<failing_case> {};

TEST_P(MetricPairFails, OnEitherSideAndWritesNothing) {
  const metric good = diagonal(1, 2, 3), bad = GetParam().bad;
  metric out;
  out.fill(-7.0);
  EXPECT_FALSE(interpolate_metric_pair(0.5, bad.data(), good.data(), out.data()));
  EXPECT_FALSE(interpolate_metric_pair(0.5, good.data(), bad.data(), out.data()));
  for (double v : out) EXPECT_EQ(v, -7.0);
  // Selected by a weight at 0 or 1, it passes unexamined.
  EXPECT_TRUE(interpolate_metric_pair(1e-13, bad.data(), good.data(), out.data()));
  EXPECT_EQ(std::memcmp(out.data(), bad.data(), sizeof(out)), 0);
}

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(MetricLaw, MetricPairFails,
                         ::testing::Values(failing_case{"indefinite", {1, 0, -1, 0, 0, 1}},
                                           failing_case{"negative_last_pivot",
                                                        {1, 0, 1, 0.9, 0.9, 1}},
                                           failing_case{"nan", {1, 0, nan, 0, 0, 1}},
                                           failing_case{"infinite", {inf, 0, 1, 0, 0, 1}},
                                           failing_case{"zero_last_row", {1, 0, 1, 0, 0, 0}},
                                           failing_case{"zero_first_row", {0, 0, 1, 0, 0.5, 1}},
                                           failing_case{"zero_second_row", {1, 0, 0, 0.5, 0, 1}},
                                           failing_case{"zero", {0, 0, 0, 0, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MetricLaw, WeightsOnAVertexSelectItsMetricUnexamined) {
  const metric M0 = diagonal(1, 2, 3), M1 = diagonal(-1, 0, 0), M2 = diagonal(nan, 1, 1),
               M3 = diagonal(0, 0, 0);
  metric out;
  ASSERT_TRUE(
      interpolate_metric_4(1, 0, 0, M0.data(), M1.data(), M2.data(), M3.data(), out.data()));
  EXPECT_EQ(std::memcmp(out.data(), M0.data(), sizeof(out)), 0);
  ASSERT_TRUE(
      interpolate_metric_4(0, 0, 0, M1.data(), M2.data(), M3.data(), M0.data(), out.data()));
  EXPECT_EQ(std::memcmp(out.data(), M0.data(), sizeof(out)), 0);
  // On an edge only the two metrics of the edge are examined.
  const metric M4 = diagonal(4, 2, 3);
  ASSERT_TRUE(
      interpolate_metric_4(0.5, 0, 0.5, M0.data(), M1.data(), M4.data(), M3.data(), out.data()));
  EXPECT_TRUE(metric_near(out, diagonal(16.0 / 9.0, 2, 3), 1e-14));
  out.fill(-7.0);
  EXPECT_FALSE(interpolate_metric_4(0.25, 0.25, 0.25, M0.data(), M1.data(), M4.data(), M0.data(),
                                    out.data()));
  EXPECT_EQ(out[0], -7.0);
}

TEST(MetricLaw, MultiplesOfTheIdentityInterpolateSizesLinearly) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0.0, 1.0), size(0.2, 5.0);
  for (unsigned trial = 0; trial < 50; ++trial) {
    double w[4] = {u(rng), u(rng), u(rng), u(rng)};
    const double sum = w[0] + w[1] + w[2] + w[3];
    for (double& x : w) x /= sum;
    metric M[4];
    double h = 0.0;
    for (unsigned v = 0; v < 4; ++v) {
      const double hv = size(rng);
      M[v] = diagonal(1 / (hv * hv), 1 / (hv * hv), 1 / (hv * hv));
      h += w[v] * hv;
    }
    metric out;
    ASSERT_TRUE(interpolate_metric_4(w[0], w[1], w[2], M[0].data(), M[1].data(), M[2].data(),
                                     M[3].data(), out.data()));
    EXPECT_TRUE(metric_near(out, diagonal(1 / (h * h), 1 / (h * h), 1 / (h * h)), 1e-12));
  }
}

TEST(MetricLaw, FourMetricsAreNestedInTheFixedOrder) {
  const double d0[3] = {1, 4, 9}, d1[3] = {2, 0.5, 3}, d2[3] = {5, 1, 0.3}, d3[3] = {0.7, 6, 2};
  const metric M0 = rotated_diagonal(d0, 0.1), M1 = rotated_diagonal(d1, 0.8),
               M2 = rotated_diagonal(d2, 1.7), M3 = rotated_diagonal(d3, 2.9);
  const double a = 0.1, b = 0.2, c = 0.3, g = (a + b) + c;
  metric m01, m012, expected, out;
  ASSERT_TRUE(interpolate_metric_pair(b / (a + b), M0.data(), M1.data(), m01.data()));
  ASSERT_TRUE(interpolate_metric_pair((a + b) / g, M2.data(), m01.data(), m012.data()));
  ASSERT_TRUE(interpolate_metric_pair(g, M3.data(), m012.data(), expected.data()));
  ASSERT_TRUE(
      interpolate_metric_4(a, b, c, M0.data(), M1.data(), M2.data(), M3.data(), out.data()));
  EXPECT_TRUE(metric_near(out, expected, 1e-13));
  metric other;  // the law is not associative: another nesting differs
  ASSERT_TRUE(
      interpolate_metric_4(c, b, a, M2.data(), M1.data(), M0.data(), M3.data(), other.data()));
  EXPECT_FALSE(metric_near(other, expected, 1e-6));
}

}  // namespace
