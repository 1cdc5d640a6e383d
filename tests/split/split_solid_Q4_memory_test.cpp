// Memory exhaustion while the outputs are grown: -199 and the caller's matrices as at entry.
//
// The matrices draw their storage from the aligned allocation functions; this test program
// replaces them so that one chosen allocation fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "celvane3d.h"
#include "support/expect.h"
#include "support/meshes.h"

namespace {
// Number of aligned allocations still allowed before one fails; negative: never fail.
long allocations_before_failure = -1;

void* aligned_allocate(std::size_t size, std::align_val_t align) noexcept {
  if (allocations_before_failure == 0) return nullptr;
  if (allocations_before_failure > 0) --allocations_before_failure;
  const std::size_t a = static_cast<std::size_t>(align);
  const std::size_t rounded = (size + a - 1) / a * a;
  return std::aligned_alloc(a, rounded == 0 ? a : rounded);
}
}  // namespace

void* operator new(std::size_t size, std::align_val_t align) {
  if (void* p = aligned_allocate(size, align)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
  if (void* p = aligned_allocate(size, align)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return aligned_allocate(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return aligned_allocate(size, align);
}
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using namespace qorv;

TEST(SplitSolidQ4Memory, EachFailedAllocationRestoresTheCallersMatrices) {
  // Two cubes: one cut into wedges, one around its centroid (a node to append).
  const support::mesh m = support::combined({support::unit_cube_H8(), support::unit_cube_H8()});
  const dense2D<unsigned> quads(4, 3, {0, 1, 2, 3, 4, 7, 6, 5, 8, 9, 10, 11});
  const dense1D<unsigned> diagonals{0, 0, 1};

  dense2D<double> expected_pos = support::snapshot(m.pos);
  dense1D<unsigned> expected_rejected;
  dense2D<unsigned> expected_out;
  ASSERT_EQ(celvane3d::split_solid_Q4(expected_pos, m.connect, quads, diagonals, 0.0,
                                      expected_rejected, expected_out),
            0);
  ASSERT_EQ(expected_pos.cols(), m.pos.cols() + 1);

  bool succeeded = false;
  for (long n = 0; n < 20 && !succeeded; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    dense2D<double> pos = support::snapshot(m.pos);
    dense1D<unsigned> rejected{41, 42};
    dense2D<unsigned> out(8, 1, 43u);
    allocations_before_failure = n;
    const int code =
        celvane3d::split_solid_Q4(pos, m.connect, quads, diagonals, 0.0, rejected, out);
    allocations_before_failure = -1;
    if (code == 0) {
      succeeded = true;
      EXPECT_TRUE(support::matrix_equal(pos, expected_pos));
      EXPECT_TRUE(support::vector_equal(rejected, expected_rejected));
      EXPECT_TRUE(support::matrix_equal(out, expected_out));
      EXPECT_GT(n, 0);  // at least one allocation could fail
      continue;
    }
    ASSERT_EQ(code, -199);
    EXPECT_TRUE(support::matrix_equal(pos, m.pos));
    EXPECT_TRUE(support::vector_equal(rejected, dense1D<unsigned>{41, 42}));
    EXPECT_TRUE(support::matrix_equal(out, dense2D<unsigned>(8, 1, 43u)));
  }
  EXPECT_TRUE(succeeded);
}

}  // namespace
