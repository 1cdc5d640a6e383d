// Control over the aligned allocations that back the containers' storage blocks, to reach the
// paths where an output cannot be grown.
#ifndef CELVANE3D_TESTS_MEASURE_FAILING_ALLOCATION_H
#define CELVANE3D_TESTS_MEASURE_FAILING_ALLOCATION_H

namespace qorv::support {

/// After `successes` more aligned allocations, the next `count` fail (nullptr, or std::bad_alloc
/// from the throwing form); count 0 lets every allocation through again.
void fail_aligned_allocations(unsigned successes, unsigned count);
/// Aligned allocations attempted since the program started.
unsigned long aligned_allocations();

}  // namespace qorv::support

#endif  // CELVANE3D_TESTS_MEASURE_FAILING_ALLOCATION_H
