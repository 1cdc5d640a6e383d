// Failures injected into the allocation functions, to reach the memory paths of the code under
// test: a refused nothrow allocation returns nullptr, a refused throwing one throws
// std::bad_alloc. A test program that wants them lists failing_allocation.cpp among its
// sources; the replacement then holds for that program only.
#ifndef CELVANE3D_TESTS_SUPPORT_FAILING_ALLOCATION_H
#define CELVANE3D_TESTS_SUPPORT_FAILING_ALLOCATION_H

#include <cstdint>

namespace qorv::support {

/// From now on the allocation numbered `first` (counting from 0) is refused, and when
/// `and_after` every later one too.
void fail_allocations(std::uint64_t first, bool and_after);

/// Stops the failures; true when at least one allocation was refused since they were armed.
bool stop_failing_allocations();

}  // namespace qorv::support

#endif  // CELVANE3D_TESTS_SUPPORT_FAILING_ALLOCATION_H
