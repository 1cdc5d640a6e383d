// The layer law: logarithmic mean, geometric rounding of the count, positions of the layers.
#include "extrude/layer_law.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <utility>
#include <vector>

using namespace qorv::celvane3d::extrusion;

namespace {

// Checks the arithmetic that turns a path length and two end thicknesses into layers.
// inverse_log_mean times the path length is the unrounded count, layer_count turns it into a
// multiple of k, and layer_fraction places each layer on the path between 0 and 1. A thickness
// that is not positive gives 0 and thereby no layer. Near equal thicknesses the closed forms lose
// digits, so several tests compare them with the series used there.
TEST(InverseLogMean, WorkedValuesAndNonPositiveThicknesses) {
  const double ln3_over_02 = std::log(3.0) / 0.2;
  EXPECT_NEAR(inverse_log_mean(0.1, 0.3), ln3_over_02, 1e-13);
  EXPECT_NEAR(inverse_log_mean(0.3, 0.1), ln3_over_02, 1e-13);
  EXPECT_NEAR(ln3_over_02, 5.4930614, 1e-7);
  EXPECT_EQ(inverse_log_mean(0.2, 0.2), 5.0);
  EXPECT_EQ(inverse_log_mean(0.0, 0.3), 0.0);
  EXPECT_EQ(inverse_log_mean(0.3, -1.0), 0.0);
}

TEST(InverseLogMean, SeriesBranchMatchesTheClosedFormNearEqualThicknesses) {
  for (double ratio : {0.999, 0.9995, 0.99999, 1.0 - 1e-12}) {
    const double M = 0.7, m = M * ratio;
    // log1p takes the small difference itself; forming M / m first would round away most of its
    // digits at a ratio of 1 - 1e-12.
    const double exact = -std::log1p(-(M - m) / M) / (M - m);  // ln(M / m) / (M - m)
    EXPECT_NEAR(inverse_log_mean(m, M), exact, 1e-14 * exact) << ratio;
  }
}

struct count_case {
  const char* name;
  double x;
  // The count must be a multiple of this; 2 asks for an even number of layers.
  unsigned k;
  std::uint64_t expected;
};

void PrintTo(const count_case& c, std::ostream* os) { *os << c.name; }

class LayerCount : public ::testing::TestWithParam<count_case> {};

// For the small counts, x lies between d and d + k, and x squared is compared with d (d + k):
// 5.4772 squared is 29.9997, below 30, so it gives 5. Below k, d is 0 and the product vanishes, so
// any positive x gives k.
TEST_P(LayerCount, RoundsGeometricallyToAMultipleOfK) {
  const count_case& c = GetParam();
  EXPECT_EQ(layer_count(c.x, c.k), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Extrude, LayerCount,
    ::testing::Values(
        count_case{"below_sqrt30_down", 5.4772, 1, 5}, count_case{"above_sqrt30_up", 5.4773, 1, 6},
        count_case{"below_sqrt24_down_even", 4.8989, 2, 4},
        count_case{"above_sqrt24_up_even", 4.899, 2, 6}, count_case{"below_k_gives_k", 0.3, 2, 2},
        count_case{"tiny_gives_one", 1e-9, 1, 1}, count_case{"zero", 0.0, 1, 0},
        count_case{"exact_integer_kept", 30.0, 1, 30}, count_case{"exact_even_kept", 30.0, 2, 30},
        // d (d + k) = 70000 x 70001 wraps modulo 2^32 to 605102704: the count rounds up.
        count_case{"product_wraps_above_65535", 70000.2, 1, 70001},
        count_case{"largest_count_fits", 4294967294.1, 1, 4294967295u},
        count_case{"nan_gives_none", std::numeric_limits<double>::quiet_NaN(), 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The result is wider than 32 bits, so a count that no unsigned can hold still arrives as a value
// at or above too_many_layers, and infinity does too.
TEST(LayerCount, CountsPast32BitsAreReportedNotWrapped) {
  EXPECT_GE(layer_count(4294967296.0, 1), too_many_layers);
  EXPECT_GE(layer_count(1e300, 2), too_many_layers);
  EXPECT_GE(layer_count(std::numeric_limits<double>::infinity(), 1), too_many_layers);
  // Rounding up from the largest multiple of k leaves 32 bits as well.
  EXPECT_GE(layer_count(4294967295.0, 1), too_many_layers);
}

// Layer positions (q^(i/n) - 1) / (q - 1) for h0 = 0.1, h1 = 0.3, L = 1, as published.
TEST(LayerFraction, GradedLayersOfTheWorkedExample) {
  for (unsigned k : {1u, 2u}) EXPECT_EQ(layer_count(inverse_log_mean(0.1, 0.3) * 1.0, k), 6u) << k;
  const std::vector<double> growing = {0.1004685, 0.2211248, 0.3660254, 0.5400419, 0.7490248, 1};
  // Swapping the thicknesses mirrors the path: each value is 1 minus its counterpart from the
  // other end, such as 0.2509752 = 1 - 0.7490248.
  const std::vector<double> shrinking = {0.2509752, 0.4599581, 0.6339746, 0.7788752, 0.8995315, 1};
  const double inv_n = 1.0 / 6;
  for (unsigned i = 1; i <= 6; ++i) {
    EXPECT_NEAR(layer_fraction(i * inv_n, 0.1, 0.3), growing[i - 1], 5e-8) << i;
    EXPECT_NEAR(layer_fraction(i * inv_n, 0.3, 0.1), shrinking[i - 1], 5e-8) << i;
  }
  // Exact on purpose: the last layer must end on the end of the path, without rounding.
  EXPECT_EQ(layer_fraction(1.0, 0.1, 0.3), 1.0);
}

TEST(LayerFraction, SeriesBranchEqualThicknessesAndUnclampedOutsideTheRange) {
  EXPECT_NEAR(layer_fraction(0.5, 0.2, 0.2001), 0.49993751562, 1e-11);
  // Past t = 1 the formula simply continues: (3^1.5 - 1) / 2 = 2.098.
  EXPECT_NEAR(layer_fraction(1.5, 0.1, 0.3), 2.0980762, 1e-7);
  EXPECT_LT(layer_fraction(-0.5, 0.1, 0.3), 0.0);
  for (double t : {0.0, 0.125, 0.3, 0.7, 1.0}) EXPECT_EQ(layer_fraction(t, 0.4, 0.4), t) << t;
}

TEST(LayerFraction, SeriesAndClosedFormAgreeAtTheThresholds) {
  // The two branches meet at q = 0.999 and 1.001 within the truncation of the series.
  for (double threshold : {0.999, 1.001})
    for (double q : {threshold * (1.0 - 1e-9), threshold * (1.0 + 1e-9)})
      for (double t : {0.1, 0.5, 0.9}) {
        // Dividing by q - 1, about 0.001, enlarges the rounding error of the closed form roughly a
        // thousandfold, which 1e-12 still covers.
        const double closed = (std::pow(q, t) - 1.0) / (q - 1.0);
        EXPECT_NEAR(layer_fraction(t, 1.0, q), closed, 1e-12) << q << " " << t;
      }
}

TEST(LayerFraction, StaysInTheUnitRangeAndIncreases) {
  // The ratios to 0.1 fall on both sides of 1 and in both branches: 0.10005 uses the series, 0.01
  // and 40 the closed form.
  for (double h1 : {0.01, 0.0999, 0.1, 0.10005, 0.5, 40.0}) {
    double previous = 0.0;
    for (unsigned i = 1; i <= 50; ++i) {
      const double s = layer_fraction(i * (1.0 / 50), 0.1, h1);
      // Strict, because two equal fractions would make a layer without thickness.
      EXPECT_GT(s, previous) << h1 << " " << i;
      EXPECT_LE(s, 1.0);
      previous = s;
    }
  }
}

TEST(LayerFraction, ThicknessRatioPastTheLargestDoubleStaysOnThePath) {
  // h1 / h0 overflows to infinity; the fractions must still follow (q^t - 1) / (q - 1),
  // here checked in long double, where q = 0.25 / 4.9e-324 and 1e10 / 1e-300 still fit.
  for (const auto& [h0, h1] : {std::pair{4.9e-324, 0.25}, std::pair{1e-300, 1e10}}) {
    const long double q = static_cast<long double>(h1) / static_cast<long double>(h0);
    double previous = 0.0;
    for (unsigned i = 1; i <= 40; ++i) {
      const double t = i * (1.0 / 40);
      const double s = layer_fraction(t, h0, h1);
      const long double expected = (std::pow(q, static_cast<long double>(t)) - 1) / (q - 1);
      // Equality is allowed here since the first fractions are tiny: for q = 5e322 and t = 1/40
      // the value is about 2e-315. A NaN fails the condition as well.
      ASSERT_TRUE(s >= previous && s <= 1.0) << h0 << " " << i << " " << s;
      EXPECT_NEAR(s, static_cast<double>(expected), 1e-12 + 1e-9 * static_cast<double>(expected));
      previous = s;
    }
    EXPECT_EQ(previous, 1.0);
  }
}

}  // namespace
