// Matrix comparisons that name the failing entry.
#ifndef CELVANE3D_TESTS_SUPPORT_EXPECT_H
#define CELVANE3D_TESTS_SUPPORT_EXPECT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "celvane3d.h"

namespace qorv::support {

/// Same dimensions and entries within tol, entry by entry.
inline ::testing::AssertionResult matrix_near(const dense2D<double>& a, const dense2D<double>& b,
                                              double tol) {
  if (a.rows() != b.rows() || a.cols() != b.cols())
    return ::testing::AssertionFailure() << "dimensions " << a.rows() << " x " << a.cols()
                                         << " and " << b.rows() << " x " << b.cols();
  for (unsigned j = 0; j < a.cols(); ++j)
    for (unsigned i = 0; i < a.rows(); ++i)
      if (!(std::fabs(a(i, j) - b(i, j)) <= tol))
        return ::testing::AssertionFailure()
               << "entry (" << i << ", " << j << "): " << a(i, j) << " vs " << b(i, j);
  return ::testing::AssertionSuccess();
}

/// Same dimensions and identical entries (bitwise for doubles, so NaN equals NaN).
template <class T>
::testing::AssertionResult matrix_equal(const dense2D<T>& a, const dense2D<T>& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols())
    return ::testing::AssertionFailure() << "dimensions " << a.rows() << " x " << a.cols()
                                         << " and " << b.rows() << " x " << b.cols();
  for (unsigned j = 0; j < a.cols(); ++j)
    for (unsigned i = 0; i < a.rows(); ++i)
      if (std::memcmp(&a(i, j), &b(i, j), sizeof(T)) != 0)
        return ::testing::AssertionFailure()
               << "entry (" << i << ", " << j << "): " << a(i, j) << " vs " << b(i, j);
  return ::testing::AssertionSuccess();
}

template <class T>
::testing::AssertionResult vector_equal(const dense1D<T>& a, const dense1D<T>& b) {
  if (a.size() != b.size())
    return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
  for (unsigned i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(T)) != 0)
      return ::testing::AssertionFailure() << "entry " << i << ": " << a[i] << " vs " << b[i];
  return ::testing::AssertionSuccess();
}

/// A deep copy, to compare an input with its state before a call.
template <class T>
dense2D<T> snapshot(const dense2D<T>& m) {
  dense2D<T> copy;
  EXPECT_TRUE(copy.copy(m));
  return copy;
}

template <class T>
dense1D<T> snapshot(const dense1D<T>& v) {
  dense1D<T> copy(v.size());
  for (unsigned i = 0; i < v.size(); ++i) copy[i] = v[i];
  return copy;
}

}  // namespace qorv::support

#endif  // CELVANE3D_TESTS_SUPPORT_EXPECT_H
