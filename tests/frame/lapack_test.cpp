// The LAPACK layer reaches the system routine.
#include "frame/lapack.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Lapack, DspevDiagonalisesASymmetricMatrix) {
  // [[2, 1, 0], [1, 2, 0], [0, 0, 5]] packed upper: a11 a12 a22 a13 a23 a33.
  double ap[6] = {2, 1, 2, 0, 0, 5};
  double w[3], z[9], work[9];
  int info = -1;
  ASSERT_EQ(qorv::lapack::dspev('V', 'U', 3, ap, w, z, 3, work, info), 0);
  EXPECT_EQ(info, 0);
  EXPECT_NEAR(w[0], 1.0, 1e-14);
  EXPECT_NEAR(w[1], 3.0, 1e-14);
  EXPECT_NEAR(w[2], 5.0, 1e-14);
  EXPECT_NEAR(std::fabs(z[0]), std::sqrt(0.5), 1e-14);  // eigenvector of 1: (1, -1, 0) / sqrt 2
  EXPECT_NEAR(z[0] + z[1], 0.0, 1e-14);
}

}  // namespace
